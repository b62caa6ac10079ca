// Files that the load options name, from the volume that the image itself came from.
#pragma once

#include "efi/firmware/protocols.h"

// Loads the file named behind each occurrence of the option, such as "dtb=", back to back into
// pages for the caller to free: below the soft limit if possible, else below the hard one.
// Address and size are 0 if there was nothing to load. On failure nothing is written or held.
[[nodiscard]] efi::status load_files_from_option(const efi::loaded_image& image,
                                                 const char16_t* option, uint32_t option_size,
                                                 uint32_t soft_limit, uint32_t hard_limit,
                                                 uint32_t* address, uint32_t* size);
