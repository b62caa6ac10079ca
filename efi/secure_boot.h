// Whether UEFI secure boot is in force.
#pragma once

enum class secure_boot_mode { unknown = 1, disabled = 2, enabled = 3 };

[[nodiscard]] secure_boot_mode get_secure_boot_mode();
