// The fake firmware, failing the test at the end of its scope if the stub broke a rule.
#pragma once

#include "tests/support/fake_firmware.h"

#include <gmock/gmock.h>

using efi::status;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::Not;

struct checked_firmware : fake_firmware {
    ~checked_firmware()
    {
        EXPECT_THAT(violations, IsEmpty());
        EXPECT_EQ(handles_open(), 0);
    }

    // The errors and warnings, without their prefixes and line ends, joined by " + ".
    [[nodiscard]] std::string complaints() const
    {
        const std::string text = console();
        std::string found;
        for (size_t start = 0, end = 0; start < text.size(); start = end) {
            end = std::min(text.find("EFI stub: ", start + 1), text.size());
            std::string message =
                text.substr(start, end - start).substr(0, text.find('\n', start) - start);
            if (message.starts_with("EFI stub: ERROR: ") ||
                message.starts_with("EFI stub: WARNING: "))
                found += (found.empty() ? "" : " + ") + message.substr(10);
        }
        return found;
    }
};

inline efi::graphics_mode_info video_mode(uint32_t width, uint32_t height,
                                          efi::pixel_format format = efi::pixel_format::bgr,
                                          efi::pixel_masks masks = {})
{
    return {0, width, height, format, masks, width + 8};
}
