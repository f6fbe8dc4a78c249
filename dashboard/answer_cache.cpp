/*
 * Holds answers in one map under one mutex, beside a counter of how often it was cleared. A caller
 * that misses reads the counter, asks the store and hands both back; a clearing in between makes
 * the counter differ, and the answer is dropped as possibly outdated.
 */
#include "dashboard/answer_cache.h"

namespace quillfen::dashboard {

bool AnswerCache::Keeps(const RequestTarget &target) {
    return target.path == "/api/overview" || target.path == "/api/failures" ||
           target.path == "/api/map" || target.path == "/api/spc/capability" ||
           target.path == "/api/spc/chart";
}

// The path and the parameters in name order, each part ended by a NUL
// (which no decoded request holds).
std::string AnswerCache::Key(const RequestTarget &target) {
    std::string key = target.path + '\0';
    for (const auto &[name, value] : target.params)
        key += name + '\0' + value + '\0';
    return key;
}

std::optional<Answer> AnswerCache::Find(const RequestTarget &target, Clock::time_point now) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = kept_.find(Key(target));
    // An entry past its age stays in the map until a Keep for the same key replaces it or the map
    // is emptied.
    if (found == kept_.end() || now - found->second.at > MAX_AGE)
        return std::nullopt;
    return found->second.answer;
}

uint64_t AnswerCache::Generation() {
    std::lock_guard<std::mutex> lock(mutex_);
    return generation_;
}

void AnswerCache::Keep(const RequestTarget &target, const Answer &answer, Clock::time_point asked,
                       uint64_t generation) {
    if (answer.status != 200)
        return;
    std::lock_guard<std::mutex> lock(mutex_);
    if (generation != generation_)
        return;
    // Makes room without raising generation_: these answers are not outdated, so queries under way
    // may still be kept.
    if (kept_.size() >= MAX_ENTRIES)
        kept_.clear();
    kept_[Key(target)] = {answer, asked};
}

void AnswerCache::Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    kept_.clear();
    ++generation_;
}

}  // namespace quillfen::dashboard
