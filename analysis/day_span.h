// The whole UTC days a run filter's time bounds cover, so that analyses can
// read the per-day node totals for them and the frames only for the partial
// days at either end.
#pragma once

#include "records/queries.h"

#include <string>
#include <vector>

namespace quillfen::analysis {

// The day after a "YYYY-MM-DD" day.
std::string next_day(const std::string &day);

struct DaySpan {
    bool usable = false;  // false: the filter picks runs the day totals cannot tell apart
    std::string fromDay;  // the whole days [fromDay, toDay); either open when empty
    std::string toDay;
    // The partial days at either end, as filters that read their frames;
    // empty unless present.
    bool hasHead = false, hasTail = false;
    records::RunFilter head, tail;
};

// Usable when the filter picks runs only by station and time.
DaySpan day_span(const records::RunFilter &filter);

// The rows of a table kept per day and station (columns day, station) for
// the days [fromDay, toDay) (either open when empty) and the station (empty:
// every station), as an SQL condition with its parameters.
struct DayCondition {
    std::string sql = "TRUE";
    std::vector<std::string> params;
    // Binds the parameters from index `first` on.
    void Bind(records::SqlQuery &query, int first = 1) const;
};
DayCondition day_condition(const std::string &fromDay, const std::string &toDay,
                           const std::string &station);

}  // namespace quillfen::analysis
