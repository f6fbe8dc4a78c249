// Per UTC day (by run start), station and measurement name, the sums of the
// measurement's values: how many, their sum and sum of squares, how many lay
// within their limits, and the limits the day's first value was recorded
// with. Kept as tests are written and as the line receives runs, so that
// the capability of a measurement over a line's year reads a few thousand
// rows instead of joining every run. Changes are added, never written over.
#pragma once

#include "records/sql_source.h"

#include <string>
#include <vector>

namespace quillfen::records {

// Adds (sign +1) or takes away (-1) the measurements of a run's test (test
// 0: every test of the run), read from the run's own rows in db.
void count_measurements(SqlSource &db, const std::string &runId, int test, int sign);

// Every row counted afresh from the measurements.
std::vector<std::string> rebuild_measurement_day_totals_sql();

// The rows as counted from the measurements: day, station, name, values,
// sum, sum of squares, inside the limits; for the tests to compare with.
std::string measurement_day_totals_from_runs_sql();

}  // namespace quillfen::records
