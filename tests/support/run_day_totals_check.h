// Whether a store's kept day totals are what its runs count afresh: a write
// that forgot to count, or counted twice, shows as a row that differs.
#pragma once

#include "records/run_day_totals.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quillfen::records::testing {

inline std::vector<std::string> day_total_rows(SqlSource &db, const std::string &select) {
    std::vector<std::string> rows;
    std::unique_ptr<SqlQuery> query = db.Query(select + " ORDER BY 1, 2");
    while (query->Step()) {
        std::string row = query->Text(0) + " " + query->Text(1);
        for (int column = 2; column < 14; ++column)
            row += " " + std::to_string(query->Int(column));
        rows.push_back(row);
    }
    return rows;
}

inline void expect_day_totals_as_counted(SqlSource &db, const std::string &when) {
    EXPECT_EQ(day_total_rows(db, "SELECT " + run_day_totals_columns() + " FROM run_day_totals"),
              day_total_rows(db, run_day_totals_from_runs_sql(db.dialect())))
        << when << ": day, station, then runs, passes, failures, errors, stopped, incomplete, "
        << "first runs, first passes, retests, and the last three by the station's count";
}

}  // namespace quillfen::records::testing
