/*
 * Decides when a started self-test hands over its result: start() returns it at once or parks it,
 * and due() counts calls down before releasing it once.
 */
#include "boardsim/model/selftest.h"

namespace boardsim {

std::optional<SelfTestResult> SelfTest::start(uint8_t code) {
    auto chosen = config_.per_code.find(code);
    const SelfTestResult &result = chosen == config_.per_code.end() ? config_.result : chosen->second;
    // Cleared before the early returns, so a silent or immediate test also cancels an older result
    // still waiting.
    pending_.reset();
    if (!result.reported)
        return std::nullopt;
    if (config_.delay_count_reads == 0)
        return result;
    pending_ = result;
    reads_left_ = config_.delay_count_reads;
    return std::nullopt;
}

std::optional<SelfTestResult> SelfTest::due() {
    if (!pending_)
        return std::nullopt;
    if (reads_left_ > 0) {
        reads_left_ -= 1;
        return std::nullopt;
    }
    std::optional<SelfTestResult> result = pending_;
    pending_.reset();
    return result;
}

}  // namespace boardsim
