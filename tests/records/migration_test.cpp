// A store the release before this one made (data/store-v3.sqlite: seven runs
// of quillfen-run on the simulated board, schema 3) read as it is, without a
// change, and migrated in place by the first writer: no run is lost, test
// 6's range flags and the 255 of tests 2 and 3 move to their own columns,
// and a run that ended on an access error no longer counts as an attempt.
#include "access/result.h"
#include "analysis/stats.h"
#include "records/export.h"
#include "records/queries.h"
#include "records/schema.h"
#include "records/store.h"
#include "tests/support/run_day_totals_check.h"
#include "tests/support/temp_store.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>

namespace quillfen::records {
namespace {

using testing::TempStore;

std::string read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Each run by its start, with the test it ended at as the records now read.
struct RunEnd {
    std::string label;
    std::string verdict;
    int endTest;
    int64_t attempt;  // 0: none
    int resultCode;
    int rangeFlags;
    bool mismatch;
    bool operator==(const RunEnd &o) const {
        return label == o.label && verdict == o.verdict && endTest == o.endTest &&
               attempt == o.attempt && resultCode == o.resultCode && rangeFlags == o.rangeFlags &&
               mismatch == o.mismatch;
    }
};
std::ostream &operator<<(std::ostream &out, const RunEnd &r) {
    return out << "{" << r.label << ", " << r.verdict << " at " << r.endTest << ", attempt "
               << r.attempt << ", code " << r.resultCode << ", flags " << r.rangeFlags
               << ", mismatch " << r.mismatch << "}";
}

std::vector<RunEnd> run_ends(SqlSource &db) {
    std::unique_ptr<SqlQuery> select = db.Query(
        "SELECT r.label, r.verdict, r.end_test, r.attempt, t.result_code, t.range_flags, "
        "t.mismatch FROM runs r CROSS JOIN tests t WHERE t.run_id = r.id AND "
        "t.number = r.end_test ORDER BY r.started_at");
    std::vector<RunEnd> ends;
    while (select->Step())
        ends.push_back({select->Text(0), select->Text(1), int(select->Int(2)), select->Int(3),
                        int(select->Int(4)), int(select->Int(5)), select->Int(6) != 0});
    return ends;
}

// In the order quillfen-run made them (what each scenario did is in data/README.md).
const std::vector<RunEnd> MIGRATED = {
    {"B1", "finding", 1, 1, RESULT_CHECKSUM, 0, false},      // bad-checksum
    {"B1", "pass", 7, 2, 0, 0, false},                       // healthy
    {"B2", "access-error", 6, 0, RESULT_TIMEOUT, 0, false},  // page-not-ready
    {"B2", "finding", 6, 1, 0, 1, false},                    // raw-too-high: above the range
    {"B3", "finding", 3, 1, 0, 0, true},                     // register-mismatch
    {"B3", "finding", 2, 2, 0, 0, true},                     // wrong-identity
    {"", "access-error", 7, 0, RESULT_NO_DEVICE, 0, false},  // unplugged-mid-run
};

std::string exported(SqlSource &db) {
    std::ostringstream out;
    export_runs(db, {}, ExportFormat::Json, out);
    return out.str();
}

int64_t count(SqlSource &db, const char *table) {
    std::unique_ptr<SqlQuery> select = db.Query(std::string("SELECT COUNT(*) FROM ") + table);
    select->Step();
    return select->Int(0);
}

TEST(StoreOfSchema3, IsReadAsMigratedAndMigratesWithoutLosingARun) {
    TempStore store;
    std::filesystem::copy_file(QUILLFEN_STORE_V3, store.path());
    const std::string before = read_file(store.path());

    std::string asRead;
    std::map<std::string, int64_t> rows;
    analysis::RunStats statsAsRead;
    {
        auto db = open_store_for_reading(store.path());
        EXPECT_EQ(db->QueryInt("PRAGMA user_version"), 3);
        EXPECT_EQ(run_ends(*db), MIGRATED);
        asRead = exported(*db);
        for (const char *table : {"runs", "tests", "measurements", "frames", "report_texts"})
            rows[table] = count(*db, table);
        statsAsRead = analysis::run_stats(*db, {}, analysis::StatsGrouping::Day);
    }
    EXPECT_TRUE(read_file(store.path()) == before) << "a reader changed the store";
    EXPECT_EQ(rows["runs"], 7);

    OpenNote note;
    auto db = open_store_for_writing(store.path(), &note);
    EXPECT_EQ(db->QueryInt("PRAGMA user_version"), SCHEMA_VERSION);
    EXPECT_EQ(run_ends(*db), MIGRATED);
    for (const auto &[table, before] : rows)
        EXPECT_EQ(count(*db, table.c_str()), before) << table;
    EXPECT_EQ(exported(*db), asRead);

    // One pass, four findings: judged; two errors apart. B1's pass was its
    // second judged run; B2's finding became its first.
    const analysis::YieldCounts c =
        analysis::run_stats(*db, {}, analysis::StatsGrouping::None).total;
    EXPECT_EQ(c.judged, 5);
    EXPECT_EQ(c.passes, 1);
    EXPECT_EQ(c.failures, 4);
    EXPECT_EQ(c.errors, 2);
    EXPECT_EQ(c.firstRuns, 3);
    EXPECT_EQ(c.firstPasses, 0);
    EXPECT_EQ(c.retests, 2);

    // The day totals the migration counted agree with its runs, and with
    // what a reader of the old store was shown.
    testing::expect_day_totals_as_counted(*db, "migrated from schema 3");
    const analysis::RunStats byDay = analysis::run_stats(*db, {}, analysis::StatsGrouping::Day);
    ASSERT_EQ(byDay.groups.size(), statsAsRead.groups.size());
    for (size_t i = 0; i < byDay.groups.size(); ++i) {
        EXPECT_EQ(byDay.groups[i].key, statsAsRead.groups[i].key);
        EXPECT_EQ(byDay.groups[i].runs, statsAsRead.groups[i].runs);
        EXPECT_EQ(byDay.groups[i].firstPasses, statsAsRead.groups[i].firstPasses);
        EXPECT_EQ(byDay.groups[i].retests, statsAsRead.groups[i].retests);
    }
    EXPECT_EQ(byDay.failuresByAdvice, statsAsRead.failuresByAdvice);
    EXPECT_FALSE(byDay.failuresByAdvice.empty());
}

}  // namespace
}  // namespace quillfen::records
