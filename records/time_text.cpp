/*
 * Reads stored UTC times and writes them out for people, for other programs and for report
 * headings. parse_stored_time decides what counts as a stored time for the display, ISO and report
 * paths alike, and relies on utc_seconds to refuse dates that do not exist. Text that fails to
 * parse is shown cleaned and without a zone, or yields no offset, rather than raising an error
 * here.
 */
#include "records/time_text.h"

#include "records/output_text.h"
#include "sequence/report_texts.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace quillfen::records {
namespace {

constexpr long QUARTER_HOUR = 15 * 60;
constexpr long MAX_OFFSET = 14 * 3600;  // the farthest zones, UTC-12 to UTC+14

// tm fields in range and the day one that exists (timegm would roll
// 2024-02-30 over into March).
bool utc_seconds(std::tm t, std::time_t *at) {
    // timegm normalises the tm it is given, so it gets a copy to compare with the fields asked
    // for. A second of 60 comes back as 0 of the next minute, so leap seconds are refused.
    std::tm check = t;
    *at = timegm(&check);
    return check.tm_mday == t.tm_mday && check.tm_mon == t.tm_mon && check.tm_hour == t.tm_hour &&
           check.tm_min == t.tm_min && check.tm_sec == t.tm_sec;
}

std::string day_and_time(const std::tm &t) {
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", t.tm_year + 1900,
                  t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
    return text;
}

}  // namespace

bool parse_stored_time(const std::string &text, std::time_t *at) {
    std::tm t{};
    int used = 0;
    // %n does not count among the six conversions. 2024-5-1T08:30:00 also yields six numbers but
    // uses only 17 characters, so the test for 19 refuses it.
    if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%n", &t.tm_year, &t.tm_mon, &t.tm_mday,
                    &t.tm_hour, &t.tm_min, &t.tm_sec, &used) != 6 ||
        used != 19)
        return false;
    size_t end = 19;
    // The fraction is skipped, not rounded: 08:30:00.9 counts as 08:30:00.
    if (end < text.size() && text[end] == '.') {
        ++end;
        while (end < text.size() && text[end] >= '0' && text[end] <= '9')
            ++end;
    }
    if (end < text.size() && text[end] == 'Z')
        ++end;
    // A trailing offset such as +02:00 is refused here, as the fields are taken as UTC.
    if (end != text.size())
        return false;
    t.tm_year -= 1900;
    t.tm_mon -= 1;
    return utc_seconds(t, at);
}

std::string utc_offset_text(long seconds) {
    // The sign is written apart, since dividing a negative would put a minus in both fields:
    // -34200 gives 570 minutes, then -09:30.
    const long minutes = std::labs(seconds) / 60;
    char text[48];
    std::snprintf(text, sizeof text, "%c%02ld:%02ld", seconds < 0 ? '-' : '+', minutes / 60,
                  minutes % 60);
    return text;
}

ShownTime shown_time(const std::string &stored, bool utc) {
    std::time_t at;
    if (!parse_stored_time(stored, &at))
        return {printable(stored), std::nullopt};
    std::tm t{};
    if (utc)
        gmtime_r(&at, &t);
    else
        localtime_r(&at, &t);
    // tm_gmtoff belongs to this moment, so summer and winter times can differ in offset.
    return {day_and_time(t), utc ? 0 : t.tm_gmtoff};
}

std::string time_with_zone(const std::string &stored, bool utc) {
    const ShownTime shown = shown_time(stored, utc);
    if (!shown.offset)
        return shown.text;
    return shown.text + " " + (utc ? std::string("UTC") : utc_offset_text(*shown.offset));
}

std::string zone_name(std::optional<long> offset, bool utc) {
    if (utc)
        return "UTC";
    return offset ? "UTC" + utc_offset_text(*offset) : "local time";
}

std::string iso_time_with_offset(const std::string &stored) {
    std::time_t at;
    if (!parse_stored_time(stored, &at))
        return valid_utf8(stored);
    // Edits the stored text because the parsed seconds have lost the fraction.
    std::string text = stored;
    if (text.back() == 'Z')
        text.pop_back();
    return text + "+00:00";
}

std::optional<long> report_time_offset(const std::string &header, const std::string &startedAt) {
    std::tm t{};
    if (std::sscanf(header.c_str(), REPORT_HEADER_FORMAT, &t.tm_year, &t.tm_mon, &t.tm_mday,
                    &t.tm_hour, &t.tm_min, &t.tm_sec) != 6)
        return std::nullopt;
    t.tm_year -= 1900;
    t.tm_mon -= 1;
    std::time_t local, start;
    // The header's local time is read as if it were UTC, so its distance from the start is the
    // zone's offset plus any delay.
    if (!utc_seconds(t, &local) || !parse_stored_time(startedAt, &start))
        return std::nullopt;
    // The line is written within a moment of the start being recorded.
    const long difference = long(local - start);
    // A difference of 7202 rounds to 8 quarters, 7200, and passes with 2 seconds to spare out of
    // 60; 7300 also rounds to 7200 but is 100 away and gives nullopt.
    const long offset = std::lround(double(difference) / QUARTER_HOUR) * QUARTER_HOUR;
    if (std::labs(difference - offset) > 60 || std::labs(offset) > MAX_OFFSET)
        return std::nullopt;
    return offset;
}

std::string report_time_zone(const std::vector<ReportSegment> &report,
                             const std::string &startedAt) {
    const std::string zone = "the station's local time";
    for (const ReportSegment &s : report)
        if (s.kind == TextKind::Header) {
            // The first header settles the answer, even when no offset can be found from it.
            const std::optional<long> offset = report_time_offset(s.text, startedAt);
            return offset ? zone + ", UTC" + utc_offset_text(*offset) : zone;
        }
    return zone;
}

}  // namespace quillfen::records
