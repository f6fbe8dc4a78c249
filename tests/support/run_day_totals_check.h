// Whether a store's kept day totals are what its runs count afresh: a write
// that forgot to count, or counted twice, shows as a row that differs.
#pragma once

#include "records/measurement_day_totals.h"
#include "records/run_day_causes.h"
#include "records/run_day_totals.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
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

    // The causes kept, against the advice of every run a test found bad.
    std::map<std::string, int64_t> kept, counted;
    std::unique_ptr<SqlQuery> rows = db.Query("SELECT cause, runs FROM run_day_causes");
    while (rows->Step())
        kept[rows->Text(0)] += rows->Int(1);
    std::unique_ptr<SqlQuery> advice = db.Query(
        "SELECT t.advice FROM runs r CROSS JOIN tests t WHERE t.run_id = r.id AND "
        "t.number = r.end_test AND r.verdict = 'finding'");
    while (advice->Step())
        add_causes(advice->Text(0), &counted);
    EXPECT_EQ(kept, counted) << when << ": the causes of failed runs";

    // The measurements' sums, to a precision the order of adding cannot change.
    auto measurementRows = [&db](const std::string &select) {
        std::vector<std::string> rows;
        std::unique_ptr<SqlQuery> query = db.Query(select + " ORDER BY 1, 2, 3");
        while (query->Step()) {
            char sums[64];
            std::snprintf(sums, sizeof sums, " %.9g %.9g ", query->Real(4), query->Real(5));
            rows.push_back(query->Text(0) + " " + query->Text(1) + " " + query->Text(2) + " " +
                           std::to_string(query->Int(3)) + sums + std::to_string(query->Int(6)));
        }
        return rows;
    };
    EXPECT_EQ(measurementRows("SELECT day, station, name, runs, value_sum, value_sum_sq, inside "
                              "FROM measurement_day_totals WHERE runs <> 0"),
              measurementRows(measurement_day_totals_from_runs_sql()))
        << when << ": day, station, name, values, sum, sum of squares, inside the limits";
}

}  // namespace quillfen::records::testing
