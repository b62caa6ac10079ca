// Files that the load options name, and the initial RAM disk.

#include "efi/files.h"
#include "efi/initrd.h"
#include "runtime/bytes.h"
#include "tests/efi/checked_firmware.h"
#include "tests/support/images.h"

namespace {

using namespace std::string_literals;

constexpr uint32_t unwritten = 0x5a5a5a5a;

struct loading : checked_firmware {
    uint32_t address = unwritten;
    uint32_t size = unwritten;

    status load(const std::u16string& options, uint32_t soft_limit = 0xffffffff)
    {
        set_load_options(options);
        return load_files_from_option(image, u"dtb=", 8, soft_limit, 0xffffffff, &address, &size);
    }

    [[nodiscard]] blob loaded() const
    {
        return {pointer_at<uint8_t>(address), pointer_at<uint8_t>(address + size)};
    }
};

TEST(files, are_found_anywhere_in_the_options)
{
    const std::u16string longest(255, u'a');
    const std::pair<std::u16string, std::vector<std::u16string>> cases[] = {
        {u"", {}},
        {u"DTB=a dtb=", {}},
        {u"xdtb=a\nb", {u"a"}},
        {u"dtb=/\\boot/x\t.dtb", {u"boot\\x\t.dtb"}},
        {u"dtb=a\0 -- dtb=b"s, {u"a", u"b"}},
        {u"dtb= x dtb=//", {u"", u""}},
        {u"dtb=dtb=a", {u"dtb=a"}},
        {u"dtb=" + longest + u"dtb=b", {longest, u"b"}},
    };
    for (const auto& [options, paths] : cases) {
        loading firmware;
        firmware.files[u"*"] = {};
        EXPECT_EQ(firmware.load(options), status::success);
        EXPECT_EQ(firmware.paths_opened, paths);
        EXPECT_EQ(firmware.count("OpenVolume"), paths.empty() ? 0 : 1);
        EXPECT_EQ(firmware.address | firmware.size, 0);
    }
}

TEST(files, are_joined_in_as_many_pages_as_they_need_despite_short_reads)
{
    const blob a = random_bytes(3000, 1), b = random_bytes(1096, 2), c = random_bytes(1, 3);
    loading firmware;
    firmware.files = {{u"a", {a}}, {u"b", {b}}, {u"c", {c}}};
    firmware.largest_read = 700;

    ASSERT_EQ(firmware.load(u"dtb=a dtb=b dtb=c"), status::success);
    EXPECT_EQ(firmware.loaded(), a + b + c);
    EXPECT_EQ(firmware.count("AllocatePages"), 2);
    EXPECT_THAT(firmware.pages_held(),
                ElementsAre(memory_range{firmware.address, 0x2000, efi::memory_type::loader_data}));
}

TEST(files, go_above_the_soft_limit_only_for_want_of_resources)
{
    for (const status answer : {status::success, status::out_of_resources, status::not_found}) {
        loading firmware;
        firmware.files[u"a"] = {{1}};
        firmware.fail("AllocatePages", 0, answer);
        const bool retried = answer == status::out_of_resources;
        EXPECT_EQ(firmware.load(u"dtb=a", 0x41000000), retried ? status::success : answer);
        EXPECT_EQ(firmware.allocation_limits.back(), retried ? 0xffffffff : 0x40ffffff);
    }
}

TEST(files, leave_nothing_behind_if_a_size_is_not_to_be_believed)
{
    const std::string no_memory = "ERROR: Failed to allocate memory for files";
    const struct {
        uint64_t claimed_size;
        status result;
        std::string message;
    } cases[] = {
        {0x100000010, status::out_of_resources, no_memory},
        {0xffffff00, status::out_of_resources, no_memory}, // wraps with the first file's
        {UINT64_MAX, status::out_of_resources, no_memory},
        {9001, status::load_error, "ERROR: Failed to read file"},
    };
    for (const auto& [claimed_size, result, message] : cases) {
        loading firmware;
        firmware.files = {{u"a", {blob(0x100)}}, {u"b", {blob(9000), claimed_size}}};
        EXPECT_EQ(firmware.load(u"dtb=a dtb=b"), result);
        EXPECT_EQ(firmware.complaints(), message);
        EXPECT_THAT(firmware.pages_held(), IsEmpty());
        EXPECT_EQ(firmware.address & firmware.size, unwritten);
    }
}

TEST(initrd, is_kept_within_reach_of_the_payload)
{
    const std::pair<uint32_t, uint64_t> cases[] = {{0x80200000, 0x9fffffff},
                                                   {0xdfc00000, 0xffbfffff},
                                                   {0xe0000000, 0xffffffff},
                                                   {0xf0000000, 0xffffffff}};
    for (const auto& [kernel_base, limit] : cases) {
        checked_firmware firmware;
        firmware.memory = {{fake_firmware::ram_start, 4 << 20}, {kernel_base, 34 << 20}};
        firmware.initrd = {blob(1)};
        ASSERT_EQ(firmware.boot(), status::success);
        EXPECT_EQ(firmware.allocation_limits.at(0), limit);
        EXPECT_EQ(firmware.complaints(), "");
    }
}

TEST(initrd, is_a_failure_only_if_one_is_on_offer)
{
    const std::pair<std::optional<fake_file>, status> cases[] = {
        {{}, status::success},
        {{{{}, 1 << 30}}, status::not_found},
        {{{{}, 0xffffffff}}, status::not_found},
        {fake_file(), status::load_error}, // its size probe succeeds
    };
    for (const auto& [disk, result] : cases) {
        loading firmware;
        firmware.initrd = disk;
        EXPECT_EQ(load_initrd_from_media_path(&firmware.address, &firmware.size, 0xffffffff),
                  result);
        EXPECT_EQ(firmware.address | firmware.size, failed(result) ? unwritten : 0);
        EXPECT_EQ(firmware.console(), "");
    }
}

TEST(initrd, gives_back_just_its_pages_if_it_grows_between_the_calls)
{
    for (const bool admitted : {true, false}) {
        loading firmware;
        firmware.initrd = {blob(4096)};
        firmware.initrd_overstatement = admitted ? 0 : 1;
        firmware.before_call = [&](const std::string& service) {
            if (admitted && service == "AllocatePages")
                firmware.initrd = {blob(9000)};
        };
        EXPECT_EQ(load_initrd_from_media_path(&firmware.address, &firmware.size, 0xffffffff),
                  status::load_error);
        EXPECT_THAT(firmware.pages_held(), IsEmpty());
    }
}

} // namespace
