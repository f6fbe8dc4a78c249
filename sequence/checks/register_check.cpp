// Test 3: the user-data object written with a counting pattern and read back;
// afterwards the touch-screen and power settings the later tests run with.
#include "sequence/sequence.h"

#include "access/controller_kind.h"
#include "access/objects.h"
#include "access/registers.h"
#include "sequence/checks/repair_advice.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

namespace quillfen {
namespace {

constexpr uint8_t OBJECT_POWER = 7;

// Multi-touch screen settings: the matrix's size (bytes 3 and 4), 4095 twice
// as little-endian numbers in bytes 18 to 21.
constexpr TouchscreenConfig TOUCHSCREEN_SETTINGS = {{
    0x81, 0x00, 0x00, MATRIX_X_LINES, MATRIX_Y_LINES, 0x00, 0x20, 0xFF, 0x01, 0x00, 0x0A, 0x0F,
    0x01, 0x41, 0x0A, 0x14, 0x1E, 0x14, 0xFF, 0x0F, 0xFF, 0x0F, 0x05, 0xF6,
    0x05, 0x05, 0x00, 0x00, 0x00, 0x00, 0x20, 0x14, 0x33, 0x35, 0x00, 0x01,
}};

constexpr uint8_t POWER_SETTINGS[] = {0xFF, 0xFF, 0xFF, 0x03};

std::unique_ptr<uint8_t[]> allocate_zeroed(size_t bytes) {
    return std::unique_ptr<uint8_t[]>(new (std::nothrow) uint8_t[bytes]());
}

}  // namespace

CheckResult TestSequence::TestIcRegisters() {
    TouchDevice *device = station_.Device();
    const size_t n = touch_object_size(device, OBJECT_USER_DATA);
    // Without a user-data object (or one of 256 bytes, whose size byte reads
    // as 0) there is nothing to prove: fail as an access failure would.
    if (n == 0)
        return CheckResult::AccessError(RESULT_OBJECT_NOT_FOUND,
                                        "finding the user-data object: the object table has none "
                                        "(or one of 256 bytes)");
    const auto failed = [device](const char *doing, ResultCode result) {
        return CheckResult::AccessError(result, access_failure(doing, result, device));
    };

    std::unique_ptr<uint8_t[]> pattern = allocate_zeroed(n);
    if (!pattern)
        return failed("making room for the user data", RESULT_NO_MEMORY);
    ResultCode result = touch_read_user_data(device, pattern.get(), int32_t(n));
    if (result != RESULT_OK)
        return failed("reading the user data", result);
    for (size_t k = 0; k < n; ++k)
        pattern[k] = uint8_t(k % 256);

    const size_t size = touch_object_size(device, OBJECT_USER_DATA);
    if (size != 0) {
        result = touch_write_registers(device, pattern.get(),
                                       touch_object_address(device, OBJECT_USER_DATA, 0),
                                       std::min(n, size));
        if (result != RESULT_OK)
            return failed("writing the counting pattern to the user data", result);
    }

    std::unique_ptr<uint8_t[]> readBack = allocate_zeroed(n);
    if (!readBack)
        return failed("making room for the read-back", RESULT_NO_MEMORY);
    result = touch_read_user_data(device, readBack.get(), int32_t(n));
    if (result != RESULT_OK)
        return failed("reading the user data back", result);
    if (std::memcmp(pattern.get(), readBack.get(), n) == 0)
        return CheckResult::Passed();
    const size_t differs = size_t(
        std::mismatch(pattern.get(), pattern.get() + n, readBack.get()).first - pattern.get());
    Measure("readback.mismatch_address",
            uint16_t(touch_object_address(device, OBJECT_USER_DATA, 0) + differs));
    CheckResult finding = CheckResult::Finding(controller_chip_advice());
    finding.mismatch = true;
    return finding;
}

ResultCode TestSequence::WriteTouchDefaults() {
    TouchDevice *device = station_.Device();
    const ResultCode result = touch_write_touchscreen_config(&TOUCHSCREEN_SETTINGS, device);
    // The power settings are written whatever the touch-screen write gave.
    const size_t size = touch_object_size(device, OBJECT_POWER);
    if (size != 0) {
        touch_write_registers(device, POWER_SETTINGS, touch_object_address(device, OBJECT_POWER, 0),
                              std::min(size, sizeof POWER_SETTINGS));
    }
    return result;
}

}  // namespace quillfen
