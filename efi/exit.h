// The stub's last step: the device tree, the final memory map, and the exit from boot services.
#pragma once

#include "efi/device_tree.h"

struct [[nodiscard]] exit_result {
    efi::status status;
    // Once ExitBootServices has been called, even in vain, nothing may be printed or freed.
    bool exit_was_called;
};

// On success *new_tree is the payload's tree. A failure before the exit was called has been
// reported, and has freed what this step allocated.
exit_result update_device_tree_and_exit(efi::handle image, void** new_tree,
                                        const device_tree_contents& contents);
