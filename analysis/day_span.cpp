/*
 * Splits a run filter's time bounds into whole UTC days and the partial days at either end, and
 * builds the SQL condition that selects such days. Bounds are compared as text, where "2024-05-01"
 * sorts before "2024-05-01T08:00:00", and that order decides whether a head or tail is needed. A
 * caller has to look at usable before the other fields, since an unusable span may already have
 * its days filled in.
 */
#include "analysis/day_span.h"

#include <cstdio>
#include <ctime>
#include <utility>

namespace quillfen::analysis {

namespace {

bool starts_a_day(const std::string &bound) {
    return bound.size() == 10 || bound.compare(10, std::string::npos, "T00:00:00") == 0;
}

}  // namespace

// timegm normalises a day past the month's end: "2024-12-31" becomes 32 December and comes back as
// "2025-01-01".
std::string next_day(const std::string &day) {
    std::tm t{};
    t.tm_year = std::stoi(day.substr(0, 4)) - 1900;
    t.tm_mon = std::stoi(day.substr(5, 2)) - 1;
    t.tm_mday = std::stoi(day.substr(8, 2)) + 1;
    const std::time_t at = timegm(&t);
    std::tm d{};
    gmtime_r(&at, &d);
    char text[48];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", d.tm_year + 1900, d.tm_mon + 1, d.tm_mday);
    return text;
}

void DayCondition::Bind(records::SqlQuery &query, int first) const {
    for (size_t i = 0; i < params.size(); ++i)
        query.Bind(first + int(i), params[i]);
}

DayCondition day_condition(const std::string &fromDay, const std::string &toDay,
                           const std::string &station) {
    DayCondition where;
    // Each value is pushed together with its condition, so the parameters stay in the order of the
    // placeholders.
    for (const auto &[value, condition] :
         {std::make_pair(fromDay, " AND day >= ?"), std::make_pair(toDay, " AND day < ?"),
          std::make_pair(station, " AND station = ?")})
        if (!value.empty()) {
            where.sql += condition;
            where.params.push_back(value);
        }
    return where;
}

DaySpan day_span(const records::RunFilter &filter) {
    DaySpan span;
    if (!filter.verdict.empty() || filter.endedAt != 0 || filter.failedAt != 0 ||
        !filter.label.empty() || !filter.ids.empty() || filter.marginal)
        return span;
    // From "2024-05-01T08:00:00" until "2024-05-04T06:00:00" the whole days are [05-02, 05-04),
    // the head ends at 05-02 and the tail starts at 05-04.
    if (!filter.since.empty())
        span.fromDay = starts_a_day(filter.since) ? filter.since.substr(0, 10)
                                                  : next_day(filter.since.substr(0, 10));
    if (!filter.until.empty())
        span.toDay = filter.until.substr(0, 10);
    // No whole day lies between the bounds, so the day totals have nothing to offer.
    if (!span.fromDay.empty() && !span.toDay.empty() && span.fromDay >= span.toDay)
        return span;
    span.usable = true;
    if (!filter.since.empty() && filter.since < span.fromDay) {
        span.hasHead = true;
        span.head = filter;
        span.head.until = span.fromDay;
    }
    if (!filter.until.empty() && span.toDay < filter.until) {
        span.hasTail = true;
        span.tail = filter;
        span.tail.since = span.toDay;
    }
    return span;
}

}  // namespace quillfen::analysis
