/*
 * Turns a request's decoded parameters into a RunFilter, throwing BadRequest at the first one out
 * of bounds. selection_filter settles the period first, because a missing start is counted back
 * from the end, then reads the text filters and the test number. check_params is a separate step:
 * selection_filter itself ignores names it does not know.
 */
#include "dashboard/selection.h"

#include "records/store.h"
#include "records/time_text.h"

#include <cerrno>
#include <cstdlib>
#include <ctime>

namespace quillfen::dashboard {
namespace {

// A bound of 10 characters is a bare day and gets midnight added before parsing: 2024-03-05
// becomes 2024-03-05T00:00:00.
std::time_t bound_time(const std::string &bound) {
    std::time_t at = 0;
    records::parse_stored_time(bound.size() == 10 ? bound + "T00:00:00" : bound, &at);
    return at;
}

std::string time_param(const Params &params, const std::string &name, bool until) {
    const std::string text = text_param(params, name);
    if (text.empty())
        return "";
    std::string bound;
    if (!records::parse_time_bound(text, until, &bound))
        throw BadRequest(name + " wants YYYY-MM-DD, YYYY-MM-DDTHH:MM[:SS] or today");
    return bound;
}

}  // namespace

// The names selection_filter reads. One read there but absent here would be refused by
// check_params unless the endpoint allowed it itself.
const std::set<std::string> SELECTION_PARAMS = {"since", "until", "station",
                                                "label", "verdict", "test"};

void check_params(const Params &params, const std::set<std::string> &allowed,
                  bool withSelection) {
    for (const auto &[name, value] : params)
        if (!allowed.count(name) && !(withSelection && SELECTION_PARAMS.count(name)))
            throw BadRequest("unknown parameter \"" + name.substr(0, 40) + "\"");
}

std::string text_param(const Params &params, const std::string &name) {
    const auto found = params.find(name);
    if (found == params.end())
        return "";
    if (found->second.size() > MAX_TEXT_PARAM)
        throw BadRequest(name + " is longer than " + std::to_string(MAX_TEXT_PARAM) + " bytes");
    return found->second;
}

int int_param(const Params &params, const std::string &name, int low, int high, int fallback) {
    const auto found = params.find(name);
    if (found == params.end())
        return fallback;
    const std::string &text = found->second;
    char *end = nullptr;
    // strtol reports overflow only through errno, which must be cleared beforehand. Empty text
    // needs its own test below, as it also leaves end at the terminator. The range is checked on
    // the long, so the cast to int loses nothing.
    errno = 0;
    const long value = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || errno != 0 || value < low || value > high)
        throw BadRequest(name + " wants a whole number from " + std::to_string(low) + " to " +
                         std::to_string(high));
    return int(value);
}

records::RunFilter selection_filter(const Params &params) {
    records::RunFilter filter;
    filter.since = time_param(params, "since", false);
    filter.until = time_param(params, "until", true);
    const std::time_t now = std::time(nullptr);
    const std::time_t until = filter.until.empty() ? now : bound_time(filter.until);
    // The end day counts as one of the 30, hence 29 days back: from 30 March 15:00 to 1 March
    // 15:00, and cutting the text to its date moves the start to midnight.
    if (filter.since.empty()) {
        // Whole UTC days: the period's first day from its midnight.
        const std::time_t start = until - std::time_t(DEFAULT_PERIOD_DAYS - 1) * 86400;
        filter.since = records::utc_text(std::chrono::system_clock::from_time_t(start)).substr(0, 10);
    }
    // Read back from the text, so the checks below measure the period actually filtered. Equal
    // bounds are refused; exactly MAX_PERIOD_DAYS passes.
    const std::time_t since = bound_time(filter.since);
    if (!filter.until.empty() && until <= since)
        throw BadRequest("the period ends before it starts");
    if (until - since > std::time_t(MAX_PERIOD_DAYS) * 86400)
        throw BadRequest("the period is longer than " + std::to_string(MAX_PERIOD_DAYS) + " days");
    filter.station = text_param(params, "station");
    filter.label = text_param(params, "label");
    filter.verdict = text_param(params, "verdict");
    if (!filter.verdict.empty() && !records::is_verdict_filter(filter.verdict))
        throw BadRequest(std::string("verdict wants ") + records::VERDICT_FILTER_WORDS);
    // 0 means no test was asked for; test=0 in a request is refused.
    filter.failedAt = int_param(params, "test", 1, 7, 0);
    return filter;
}

}  // namespace quillfen::dashboard
