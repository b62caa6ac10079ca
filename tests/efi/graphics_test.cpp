// The choice of display and mode, the mode list, and the screen information.

#include "runtime/bytes.h"
#include "tests/efi/checked_firmware.h"

namespace {

using enum efi::pixel_format;

constexpr efi::pixel_masks rgb565 = {0xf800, 0x07e0, 0x001f, 0};

TEST(graphics, describes_the_frame_buffer)
{
    const struct {
        efi::graphics_mode_info mode;
        uint64_t base;
        uint32_t depth;
        blob colours;
    } cases[] = {
        {video_mode(800, 600, rgb), 0x70000000, 32, {8, 0, 8, 8, 8, 16, 8, 24}},
        {video_mode(800, 600, bgr), 0x180000000, 32, {8, 16, 8, 8, 8, 0, 8, 24}},
        {video_mode(800, 600, bit_mask, rgb565), 0x70000000, 16, {5, 11, 6, 5, 5, 0, 0, 0}},
    };
    for (const auto& [mode, base, depth, colours] : cases) {
        checked_firmware firmware;
        firmware.add_display({mode}).state.frame_buffer_base = base;
        ASSERT_EQ(firmware.boot(), status::success);

        const uint64_t line = 808 * depth / 8;
        EXPECT_EQ(firmware.table_contents(SCREEN_INFO_TABLE_GUID),
                  blob(15) + blob{0x70} + blob(2) + little_endian(800, 2) + little_endian(600, 2) +
                      little_endian(depth, 2) + little_endian(base, 4) +
                      little_endian(line * 600, 4) + blob(4) + little_endian(line, 2) + colours +
                      blob(4) + little_endian(1, 4) + little_endian(base >> 32 ? 3 : 1, 4) +
                      little_endian(base >> 32, 6));
        EXPECT_EQ(firmware.pools.at(firmware.table(SCREEN_INFO_TABLE_GUID)).second,
                  efi::memory_type::runtime_services_data);
        EXPECT_EQ(firmware.count("QueryMode"), 0);
    }
}

TEST(graphics, prefers_the_display_with_the_console)
{
    // Each display is told by its width, which is its number; 0 is no table.
    const std::pair<std::vector<std::pair<efi::pixel_format, bool>>, uint32_t> cases[] = {
        {{{rgb, false}, {bgr, false}}, 1},
        {{{rgb, false}, {bgr, true}, {bgr, true}}, 2},
        {{{blt_only, true}, {rgb, false}}, 2},
        {{{blt_only, true}, {efi::pixel_format{4}, false}}, 0},
    };
    for (const auto& [displays, chosen] : cases) {
        checked_firmware firmware;
        for (uint32_t width = 1; const auto& [format, shows_console] : displays)
            firmware.add_display({video_mode(width++, 1, format)}).shows_console = shows_console;
        ASSERT_EQ(firmware.boot(), status::success);
        const blob record = firmware.table_contents(SCREEN_INFO_TABLE_GUID);
        EXPECT_EQ(record.empty() ? 0 : load_le16(&record[0x12]), chosen);
    }
}

TEST(graphics, sets_the_mode_that_is_asked_for)
{
    const std::vector modes = {video_mode(1024, 768, bit_mask, rgb565), video_mode(1024, 768, bgr),
                               video_mode(1024, 768, rgb), video_mode(2048, 2048, blt_only),
                               video_mode(640, 480, bgr)};
    const struct {
        std::u16string request;
        uint32_t current;
        uint32_t chosen;
        std::string complaint = {};
    } cases[] = {
        {u"mode=2", 4, 2},
        {u"mode=4", 4, 4},
        {u"mode=5", 4, 4, "ERROR: Requested mode is invalid"},
        {u"mode=3", 4, 4, "ERROR: Invalid PixelFormat"},
        {u"1024x768", 4, 0},
        {u"1024x768", 2, 2},
        {u"1024x768-rgb", 4, 2},
        {u"1024x768-32", 0, 1},
        {u"1024x768-16", 1, 0},
        {u"1024x480", 4, 4, "ERROR: Couldn't find requested mode"},
        {u"2048x2048", 4, 4, "ERROR: Couldn't find requested mode"},
        {u"auto", 4, 1},
        {u"auto", 2, 2},
    };
    for (const auto& [request, current, chosen, complaint] : cases) {
        checked_firmware firmware;
        const fake_display& display = firmware.add_display(modes, current);
        firmware.set_load_options(u"video=efifb:" + request);
        ASSERT_EQ(firmware.boot(), status::success);

        EXPECT_EQ(display.state.mode, chosen);
        EXPECT_EQ(firmware.count("SetMode"), chosen == current ? 0 : 1);
        EXPECT_EQ(load_le16(&firmware.table_contents(SCREEN_INFO_TABLE_GUID).at(0x12)),
                  modes[chosen].width);
        EXPECT_EQ(firmware.complaints(), complaint);
    }
}

TEST(graphics, lists_the_modes_even_if_quiet_and_waits)
{
    const std::string list = "Available graphics modes are 0-5\n"
                             "  * = current mode\n"
                             "  - = unusable mode\n"
                             "Mode   1 * : Resolution 1024x768-rgb\n"
                             "Mode   2   : Resolution 800x600-bgr\n"
                             "Mode   3   : Resolution 800x600-16\n"
                             "Mode   4  -: Resolution 640x480-blt\n"
                             "Mode   5  -: Resolution 640x480-xxx\n"
                             "\nPress any key to continue (or wait 10 seconds)\n";
    for (const std::string event : {"key", "no key", "no keyboard", "CreateEvent", "SetTimer",
                                    "WaitForEvent", "ReadKeyStroke"}) {
        SCOPED_TRACE(event);
        checked_firmware firmware;
        firmware.add_display({video_mode(1, 1), video_mode(1024, 768, rgb),
                              video_mode(800, 600, bgr), video_mode(800, 600, bit_mask, rgb565),
                              video_mode(640, 480, blt_only),
                              video_mode(640, 480, efi::pixel_format{9})},
                             1);
        firmware.set_load_options(u"quiet video=efifb:list");
        firmware.fail("QueryMode", 0, status::device_error);
        firmware.fail(event, 0, status::device_error);
        firmware.key_is_pressed = event != "no key";
        if (event == "no keyboard")
            firmware.system.console_in = nullptr;
        ASSERT_EQ(firmware.boot(), status::success);

        const bool can_wait = event == "key" || event == "no key";
        EXPECT_THAT(firmware.console(),
                    testing::EndsWith(can_wait ? list
                                               : list + "EFI stub: ERROR: Unable to read key, "
                                                        "continuing in 10 seconds\n"));
        EXPECT_EQ(firmware.microseconds_waited, event == "key" ? 0 : 10'000'000);
    }
}

} // namespace
