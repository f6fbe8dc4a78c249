// Answers of the views over many runs, kept for a short while: fifty pages
// asking for the same overview at once cost the store one query. Emptied
// whenever the server sees the store change (while a page follows it), so a
// live page never gets an answer from before the change it was told of; a
// page that does not follow gets one at most MAX_AGE old. Safe from any
// thread.
#pragma once

#include "dashboard/api.h"
#include "dashboard/request_target.h"

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace quillfen::dashboard {

class AnswerCache {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::milliseconds MAX_AGE{2000};
    static constexpr size_t MAX_ENTRIES = 64;

    // Whether the answers to target are kept: the overview, failures, maps,
    // capability and charts.
    static bool Keeps(const RequestTarget &target);

    std::optional<Answer> Find(const RequestTarget &target, Clock::time_point now);
    // Which emptying the cache is at: read it before asking the store.
    uint64_t Generation();
    // Keeps a successful answer asked for at `asked` in `generation` (any
    // other answer, or one the cache was emptied since, is left out).
    void Keep(const RequestTarget &target, const Answer &answer, Clock::time_point asked,
              uint64_t generation);
    void Clear();

private:
    struct Kept {
        Answer answer;
        Clock::time_point at;
    };
    static std::string Key(const RequestTarget &target);

    std::mutex mutex_;
    std::map<std::string, Kept> kept_;
    uint64_t generation_ = 0;
};

}  // namespace quillfen::dashboard
