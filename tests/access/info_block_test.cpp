// The byte interpretation of the information block, without USB: checksum,
// report-id table, lookups.
#include "access/device.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <new>

using namespace quillfen;

// A full heap on demand: while set, every allocation on this thread throws
// std::bad_alloc. The replacements pair malloc with free throughout, which
// GCC cannot tell once they are inlined.
thread_local bool refuse_allocations = false;

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
// Replaces the global operator for the whole test program; the flag is per thread, so other
// threads keep allocating while a test refuses memory here. A request for 0 bytes becomes 1
// because malloc(0) may return null, which new must not.
void *operator new(std::size_t size) {
    if (refuse_allocations)
        throw std::bad_alloc();
    if (void *p = std::malloc(size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}
// Forwards to the single-object form, so array allocations obey the flag too.
void *operator new[](std::size_t size) { return operator new(size); }
void operator delete(void *p) noexcept { std::free(p); }
void operator delete[](void *p) noexcept { std::free(p); }
void operator delete(void *p, std::size_t) noexcept { std::free(p); }
void operator delete[](void *p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace {

// Size and instances are the real counts; block() stores them minus one. Being bytes, they cannot
// express an object of 256 bytes, so that test patches the raw block.
struct Entry {
    uint8_t type;
    uint16_t address;
    uint8_t size;
    uint8_t instances;
    uint8_t report_ids;
};

// Seven header bytes, six per object, then the checksum over all of them, low byte first: one
// entry gives 7 + 6 + 3 = 16 bytes. With good_crc false the lowest checksum bit is flipped, which
// guarantees a mismatch.
std::vector<uint8_t> block(std::vector<Entry> entries, bool good_crc = true) {
    std::vector<uint8_t> raw = {0xA2, 0x00, 0x10, 0xAA, 32, 52, uint8_t(entries.size())};
    for (const Entry &e : entries)
        raw.insert(raw.end(), {e.type, uint8_t(e.address), uint8_t(e.address >> 8),
                               uint8_t(e.size - 1), uint8_t(e.instances - 1), e.report_ids});
    uint32_t crc = touch_crc24(raw.data(), raw.size()) ^ (good_crc ? 0 : 1);
    raw.insert(raw.end(), {uint8_t(crc), uint8_t(crc >> 8), uint8_t(crc >> 16)});
    return raw;
}

// The device must stay declared before the result: members are initialized in that order, and the
// load writes into the device while the result is being initialized.
struct Loaded {
    TouchDevice device{};
    ResultCode result;
    explicit Loaded(std::vector<uint8_t> raw) : result(touch_load_info(&device, std::move(raw))) {}
};

}  // namespace

TEST(Crc24, KnownValues) {
    const uint8_t abc[] = {'a', 'b', 'c'};
    EXPECT_EQ(touch_crc24(abc, 3), 0xC4A1u);
    const uint8_t zeros[9] = {};
    // Zeros sum to zero, so the all-zero block in ChecksumFailures carries a checksum that matches
    // and still has to be refused.
    EXPECT_EQ(touch_crc24(zeros, sizeof zeros), 0u);
    EXPECT_EQ(touch_crc24(nullptr, 0), 0u);
    // Bits above bit 23 never reach the result: a long run stays within 24 bits.
    std::vector<uint8_t> ones(1000, 0xFF);
    EXPECT_LE(touch_crc24(ones.data(), ones.size()), 0xFFFFFFu);
}

TEST(InfoBlock, ControllerWithoutObjectsHasTenBytesAndOneReportId) {
    Loaded l(block({}));
    ASSERT_EQ(l.result, RESULT_OK);
    EXPECT_EQ(l.device.info_raw.size(), 10u);
    // Entry 0 exists even without objects and belongs to no object type, so real report ids start
    // at 1.
    EXPECT_EQ(l.device.report_id_count, 1);
    EXPECT_EQ(l.device.report_ids[0].object_type, 0);
}

TEST(InfoBlock, ChecksumFailures) {
    // The report-id table is built only after the checksum holds; a set info pointer alone
    // therefore does not mean that the load succeeded.
    Loaded mismatch(block({{5, 0x100, 11, 1, 0}}, false));
    EXPECT_EQ(mismatch.result, RESULT_CHECKSUM);
    EXPECT_NE(mismatch.device.info, nullptr);  // info and objects stay set
    EXPECT_EQ(mismatch.device.objects[0].type, 5);
    EXPECT_TRUE(mismatch.device.report_ids.empty());

    Loaded zeros(std::vector<uint8_t>(10, 0));
    EXPECT_EQ(zeros.result, RESULT_IO);  // a zero checksum is an I/O error, not a mismatch
}

TEST(InfoBlock, TooFewBytesForTheAnnouncedTableAreRefused) {
    std::vector<uint8_t> raw = block({{5, 0x100, 11, 1, 0}});
    // Forty objects would need 7 + 40 * 6 + 3 = 250 bytes, but the block has 16. The length has to
    // be checked before the table is walked.
    raw[6] = 40;  // announces 40 objects in a block that holds one
    Loaded l(raw);
    EXPECT_EQ(l.result, RESULT_IO);
}

TEST(InfoBlock, ReportIdsAreNumberedInTableOrderInstanceByInstance) {
    // Type 9 takes ids 1 to 4, the three instances of type 61 take 5, 6 and 7, type 5 takes none,
    // and type 25 gets 8. With entry 0 that makes 9.
    Loaded l(block({{9, 0x100, 40, 1, 4}, {61, 0x200, 5, 3, 1}, {5, 0x300, 11, 1, 0}, {25, 0x310, 11, 1, 1}}));
    ASSERT_EQ(l.result, RESULT_OK);
    ASSERT_EQ(l.device.report_id_count, 1 + 4 + 3 + 1);
    for (int id = 1; id <= 4; ++id)
        EXPECT_EQ(l.device.report_ids[id].object_type, 9) << id;
    for (int instance = 0; instance < 3; ++instance) {
        EXPECT_EQ(l.device.report_ids[5 + instance].object_type, 61);
        EXPECT_EQ(l.device.report_ids[5 + instance].instance, instance);
    }
    EXPECT_EQ(l.device.report_ids[8].object_type, 25);
}

TEST(InfoBlock, ControllerNeedingMoreThan254ReportIdsIsRefused) {
    // 1 + 127 * 2 = 255 entries fit; one more id does not.
    Loaded fits(block({{9, 0x100, 10, 127, 2}}));
    EXPECT_EQ(fits.result, RESULT_OK);
    EXPECT_EQ(fits.device.report_id_count, 255);
    // This needs 256 entries, so the last id would be 255, the 0xFF that marks an empty message.
    Loaded too_many(block({{9, 0x100, 10, 127, 2}, {15, 0x600, 10, 1, 1}}));
    EXPECT_EQ(too_many.result, RESULT_NO_MEMORY);
    EXPECT_TRUE(too_many.device.report_ids.empty());
}

// Nothing in the access layer throws: no room for the report-id table is a
// result code.
TEST(InfoBlock, NoMemoryForTheReportIdTableIsACode) {
    // The block is built before allocations are refused and then moved in, so the failure comes
    // from the load and not from the preparation or a copy.
    std::vector<uint8_t> raw = block({{9, 0x100, 40, 1, 4}, {25, 0x310, 11, 1, 1}});
    TouchDevice device{};
    ResultCode result = RESULT_OK;
    bool threw = false;
    refuse_allocations = true;
    // The exception is caught here so that the flag is cleared before the expectations run; they
    // may allocate themselves.
    try {
        result = touch_load_info(&device, std::move(raw));
    } catch (...) {
        threw = true;
    }
    refuse_allocations = false;
    EXPECT_FALSE(threw);
    EXPECT_EQ(result, RESULT_NO_MEMORY);
    EXPECT_TRUE(device.report_ids.empty());
}

TEST(Lookups, FirstEntryOfATypeWinsAndInstancesAreBounded) {
    // Two entries of type 38: size, instances and address must all come from the first. Instance 2
    // lies at 0x120 + 2 * 64 = 0x1A0.
    Loaded l(block({{38, 0x120, 64, 3, 0}, {38, 0x400, 8, 1, 0}, {7, 0x200, 255, 1, 0}}));
    ASSERT_EQ(l.result, RESULT_OK);
    const TouchDevice *d = &l.device;
    EXPECT_EQ(touch_object_address(d, 38, 0), 0x120);
    EXPECT_EQ(touch_object_address(d, 38, 2), 0x120 + 2 * 64);
    EXPECT_EQ(touch_object_address(d, 38, 3), 0);  // instance 3 of 3 instances
    EXPECT_EQ(touch_object_size(d, 38), 64);
    EXPECT_EQ(touch_object_instances(d, 38), 3);
    EXPECT_EQ(touch_object_size(d, 7), 255);
    // An absent type gives 0 from all three lookups, so callers have to treat address 0 as not
    // found.
    EXPECT_EQ(touch_object_address(d, 44, 0), 0);
    EXPECT_EQ(touch_object_size(d, 44), 0);
    EXPECT_EQ(touch_object_instances(d, 44), 0);
}

TEST(Lookups, ObjectOf256BytesReadsAsSizeZero) {
    std::vector<uint8_t> raw = block({{38, 0x120, 1, 1, 0}});
    // Byte 3 of the first entry, after the 7 header bytes. The real size, 255 + 1 = 256, does not
    // fit the byte-sized result and reads as 0.
    raw[7 + 3] = 0xFF;  // size_minus_one 255
    // The patch invalidates the stored checksum; without a new one the load would end in
    // RESULT_CHECKSUM before the lookup is tried.
    uint32_t crc = touch_crc24(raw.data(), raw.size() - 3);
    std::memcpy(raw.data() + raw.size() - 3, &crc, 3);
    Loaded l(raw);
    ASSERT_EQ(l.result, RESULT_OK);
    EXPECT_EQ(touch_object_size(&l.device, 38), 0);
}

TEST(Lookups, DeviceWithoutInformationHasNoObjects) {
    TouchDevice device{};
    EXPECT_EQ(touch_object_address(&device, 5, 0), 0);
    EXPECT_EQ(touch_object_size(&device, 5), 0);
}

TEST(UsbErrors, EveryLibusbErrorMapsToItsCode) {
    // The last row, -42, is no libusb error; unknown values fall back to RESULT_IO, as -99,
    // libusb's "other" error, does.
    const std::pair<int, ResultCode> table[] = {
        {0, RESULT_OK},
        {-1, RESULT_IO},
        {-2, RESULT_INVALID_PARAM},
        {-3, RESULT_ACCESS},
        {-4, RESULT_NO_DEVICE},
        {-5, RESULT_IO},
        {-6, RESULT_IO},
        {-7, RESULT_TIMEOUT},
        {-8, RESULT_IO},
        {-9, RESULT_IO},
        {-10, RESULT_INTERRUPTED},
        {-11, RESULT_NO_MEMORY},
        {-12, RESULT_NOT_SUPPORTED},
        {-99, RESULT_IO},
        {-42, RESULT_IO},
    };
    for (auto [libusb, code] : table)
        EXPECT_EQ(usb_error_to_code(libusb), code) << libusb;
}

TEST(ResultCodes, EveryCodeHasAName) {
    // Code 11 is left out because no enumerator has it; it serves as the unknown value here and in
    // the printing test.
    for (int code : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 12, 13, 14, 15, 16, 17, 25, 32})
        EXPECT_STRNE(result_name(code), "unknown code") << code;
    EXPECT_STREQ(result_name(11), "unknown code");
}

// A failed comparison of codes names them.
TEST(ResultCodes, PrintAsTheirEnumerator) {
    EXPECT_EQ(::testing::PrintToString(RESULT_NO_DEVICE), "RESULT_NO_DEVICE (5)");
    EXPECT_EQ(::testing::PrintToString(RESULT_NOT_SELFTEST_MESSAGE),
              "RESULT_NOT_SELFTEST_MESSAGE (32)");
    EXPECT_EQ(::testing::PrintToString(ResultCode(11)), "ResultCode 11");
}
