// The simulated controller's self-test object (25): a test code written to
// its second register, while its first register holds 0x03, starts a test
// whose result message is queued after a configurable number of reads of the
// message count.
#pragma once

#include <cstdint>
#include <map>
#include <optional>

namespace boardsim {

// What one self-test reports: message bytes 1 to 4.
struct SelfTestResult {
    uint8_t status = 0xFE;    // 0xFE pass, 0x01, 0x11, 0x12, 0x13, 0x17, 0x20, 0xFC, 0xFD, ...
    uint8_t kind = 0;         // with 0x12: 2 short to ground, 3 short between signals
    uint8_t x_plus_one = 0;   // with 0x12: the X line of the short + 1, 0 = not given
    uint8_t y_plus_one = 0;   // with 0x12: the Y line of the short + 1, 0 = not given
    bool reported = true;     // false: the test never sends its message
};

struct SelfTestConfig {
    SelfTestResult result;                       // for every test code
    std::map<uint8_t, SelfTestResult> per_code;  // except the codes named here
    // The result is queued after this many reads of the message count (from
    // the start of the test); 0 queues it as the test code is written.
    unsigned delay_count_reads = 0;
    // Messages of another object queued as each test starts, before its result.
    unsigned other_messages_first = 0;
};

class SelfTest {
public:
    explicit SelfTest(SelfTestConfig config = {}) : config_(std::move(config)) {}

    // A test code was written to the enabled object. Returns the result when
    // it is due at once, else keeps it for due().
    std::optional<SelfTestResult> start(uint8_t code);
    // One read of the message count: the awaited result once its delay is over.
    std::optional<SelfTestResult> due();

    const SelfTestConfig &config() const { return config_; }

private:
    SelfTestConfig config_;
    std::optional<SelfTestResult> pending_;
    unsigned reads_left_ = 0;
};

}  // namespace boardsim
