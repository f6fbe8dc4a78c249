// Stations uploading to a real PostgreSQL 15 server the test starts itself:
// two at once, through a server that dies and comes back, after fifty runs
// made while it was down, with a wrong password, to a line restored from a
// backup; incomplete runs go once dead; a board retested on another station.
// Every run must arrive exactly once, as the station recorded it. And a
// server that takes the connection and never answers.
#include "analysis/drift_keeper.h"
#include "analysis/stats.h"
#include "line/conninfo.h"
#include "line/line_store.h"
#include "line/upload.h"
#include "line/uploader.h"
#include "records/queries.h"
#include "records/recording_observer.h"
#include "records/schema.h"
#include "tests/support/pg_server.h"
#include "tests/support/run_day_totals_check.h"
#include "tests/support/synthetic_run.h"
#include "tests/support/temp_store.h"
#include "tests/support/waits.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <string>

namespace quillfen::records {
namespace {

using namespace quillfen::line;

using namespace std::chrono_literals;
using testing::access_error_run;
using testing::make_run;
using testing::PgServer;
using testing::play;
using testing::TempStore;

// What a line of schema 3 or before lacks, to make one from a current line.
const char *DROP_OUTCOME_COLUMNS =
    "ALTER TABLE tests DROP COLUMN range_flags, DROP COLUMN mismatch, DROP COLUMN context";

// Quick retries, so the cases take seconds.
UploaderOptions quick() {
    UploaderOptions options;
    options.firstRetry = 50ms;
    options.longestRetry = 400ms;
    options.recheck = 200ms;
    return options;
}

// What an uploader has done so far, for a wait that ran out.
std::string said(const Uploader &uploader) {
    return "uploaded " + std::to_string(uploader.Uploaded()) + ", pending " +
           std::to_string(uploader.Pending()) + ", last error: \"" + uploader.LastError() + "\"";
}

// Waits until condition() holds, 30 s in a plain build (tests/support/waits.h).
::testing::AssertionResult eventually(const std::string &what,
                                      const std::function<bool()> &condition,
                                      const Uploader &uploader) {
    return quillfen::testing::WaitUntil(
        what, condition, 30s, [&] { return said(uploader); }, 20ms);
}

// Waits until the uploader has uploaded every run it knows of.
::testing::AssertionResult all_uploaded(Uploader &uploader) {
    const quillfen::testing::WaitBudget budget(30s);
    const auto start = std::chrono::steady_clock::now();
    if (uploader.WaitUntilUploaded(budget.budget))
        return ::testing::AssertionSuccess();
    return quillfen::testing::WaitFailed("every run uploaded", budget,
                                         std::chrono::steady_clock::now() - start,
                                         [&] { return said(uploader); });
}

// A station: its store and recorder. Runs: one in five fails at test 6,
// one in seven at test 3; every third carries a board label.
struct Station {
    explicit Station(const std::string &name)
        : name(name), recorder(store.path(), TempStore::station(name)) {
        recorder.SetAfterRun(&keeper);
    }
    void Record(int count, Uploader *uploader = nullptr) {
        for (int i = 0; i < count; ++i, ++made) {
            const unsigned seed =
                unsigned(std::hash<std::string>()(name) % 1000) * 1000 + unsigned(made);
            if (made % 3 == 0)
                recorder.SetNextLabel(name + "-B" + std::to_string(made / 6));
            play(recorder, make_run(seed, made % 5 == 4 ? 6 : made % 7 == 6 ? 3 : 0));
            if (uploader != nullptr)
                uploader->Wake();
        }
    }
    std::string name;
    TempStore store;
    analysis::DriftKeeper keeper;  // process control as the station keeps it
    RecordingObserver recorder;
    int made = 0;
};

class LineTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (const std::string missing = PgServer::Missing(); !missing.empty())
            GTEST_SKIP() << "no PostgreSQL server to test against: " << missing;
        server = std::make_unique<PgServer>();
        server->CreateLine("station", "secret", "line");
        url = server->Url("station", "secret");
    }

    int64_t LineCount(const std::string &sql) { return PgConnection(url).QueryInt(sql); }

    // The line's tables as last night's backup kept them, and put back.
    void Backup() {
        PgConnection admin(server->AdminUrl("line"));
        for (const Table &table : schema_tables())
            if (on_side(table.side, Dialect::Postgres))
                admin.Exec(std::string("CREATE TABLE backup_") + table.name + " AS TABLE " +
                           table.name);
    }
    void Restore() {
        PgConnection admin(server->AdminUrl("line"));
        PgTransaction restoring(admin);
        for (const Table &table : schema_tables())
            if (on_side(table.side, Dialect::Postgres))
                admin.Exec(std::string("TRUNCATE ") + table.name + "; INSERT INTO " + table.name +
                           " TABLE backup_" + table.name);
        restoring.Commit();
    }

    // Every run of the station is on the line exactly as recorded, and the
    // line's day totals for it equal the station's own.
    void ExpectOnLine(Station &station) {
        auto local = open_store_for_reading(station.store.path());
        auto line = open_line_for_reading(url);
        RunFilter mine;
        mine.station = station.name;
        const std::vector<RunRow> here = list_runs(*local, {});
        const std::vector<RunRow> there = list_runs(*line, mine);
        ASSERT_EQ(there.size(), here.size()) << station.name;
        for (size_t i = 0; i < here.size(); ++i) {
            const RunDetail a = load_run(*local, here[i].id), b = load_run(*line, there[i].id);
            ASSERT_EQ(b.run.id, a.run.id);
            EXPECT_EQ(b.run.verdict, a.run.verdict);
            EXPECT_EQ(b.run.startedAt, a.run.startedAt);
            EXPECT_EQ(b.run.label, a.run.label);
            EXPECT_EQ(b.run.board.serial, a.run.board.serial);
            EXPECT_EQ(b.run.board.infoChecksum, a.run.board.infoChecksum);
            EXPECT_EQ(report_text(b), report_text(a));
            ASSERT_EQ(b.tests.size(), a.tests.size());
            for (size_t t = 0; t < a.tests.size(); ++t) {
                EXPECT_EQ(b.tests[t].outcome, a.tests[t].outcome);
                EXPECT_EQ(b.tests[t].resultCode, a.tests[t].resultCode);
                EXPECT_EQ(b.tests[t].rangeFlags, a.tests[t].rangeFlags);
                EXPECT_EQ(b.tests[t].mismatch, a.tests[t].mismatch);
                EXPECT_EQ(b.tests[t].context, a.tests[t].context);
                EXPECT_EQ(b.tests[t].advice, a.tests[t].advice);
                EXPECT_EQ(b.tests[t].durationUs, a.tests[t].durationUs);
                ASSERT_EQ(b.tests[t].measurements.size(), a.tests[t].measurements.size());
                for (size_t m = 0; m < a.tests[t].measurements.size(); ++m) {
                    EXPECT_EQ(b.tests[t].measurements[m].value, a.tests[t].measurements[m].value);
                    EXPECT_EQ(b.tests[t].measurements[m].high, a.tests[t].measurements[m].high);
                }
            }
            ASSERT_EQ(b.frames.size(), a.frames.size());
            for (size_t f = 0; f < a.frames.size(); ++f)
                EXPECT_EQ(b.frames[f].values, a.frames[f].values) << a.frames[f].kind;
        }
        for (const char *table : {"node_raw_totals", "node_failure_totals"}) {
            const std::string sql =
                std::string("SELECT day, runs, ") +
                (table == std::string("node_raw_totals") ? "raw_sum_sq" : "failures") + " FROM " +
                table + " WHERE station = ? ORDER BY day";
            auto ours = local->Query(sql), theirs = line->Query(sql);
            ours->Bind(1, station.name);
            theirs->Bind(1, station.name);
            int rows = 0;
            while (ours->Step()) {
                ASSERT_TRUE(theirs->Step()) << table;
                EXPECT_EQ(theirs->Text(0), ours->Text(0));
                EXPECT_EQ(theirs->Int(1), ours->Int(1)) << table << ": runs counted twice or lost";
                ASSERT_EQ(theirs->BlobSize(2), ours->BlobSize(2));
                EXPECT_EQ(std::memcmp(theirs->BlobData(2), ours->BlobData(2), ours->BlobSize(2)), 0)
                    << table;
                ++rows;
            }
            EXPECT_FALSE(theirs->Step()) << table;
            EXPECT_GT(rows, 0) << table;
        }
        // The line's process control of the station, computed from the runs
        // it received, is the station's own.
        const std::string state =
            "SELECT b.learned, b.sums, s.last_run_id, s.runs, "
            "(SELECT COUNT(*) FROM marginal_nodes m CROSS JOIN runs r WHERE m.run_id = r.id AND "
            "r.station = b.station) FROM spc_baselines b CROSS JOIN spc_drift_state s "
            "WHERE b.station = ? AND s.station = b.station";
        auto ours = local->Query(state), theirs = line->Query(state);
        ours->Bind(1, station.name);
        theirs->Bind(1, station.name);
        ASSERT_TRUE(ours->Step()) << "no process control kept by " << station.name;
        ASSERT_TRUE(theirs->Step()) << "no process control of " << station.name << " on the line";
        EXPECT_GT(ours->Int(0), 0);
        EXPECT_EQ(theirs->Int(0), ours->Int(0)) << "runs learned";
        ASSERT_EQ(theirs->BlobSize(1), ours->BlobSize(1));
        EXPECT_EQ(std::memcmp(theirs->BlobData(1), ours->BlobData(1), ours->BlobSize(1)), 0) << "sums";
        EXPECT_EQ(theirs->Text(2), ours->Text(2)) << "last run taken";
        EXPECT_EQ(theirs->Int(3), ours->Int(3));
        EXPECT_EQ(theirs->Int(4), ours->Int(4)) << "marginal nodes";
    }

    std::unique_ptr<PgServer> server;
    std::string url;
};

TEST_F(LineTest, TwoStationsUploadWhileRecording) {
    Station a("line-a"), b("line-b");
    a.Record(15);
    b.Record(15);
    Uploader upA(a.store.path(), url, "line-a", quick()), upB(b.store.path(), url, "line-b", quick());
    std::thread recordA([&] { a.Record(15, &upA); });
    std::thread recordB([&] { b.Record(15, &upB); });
    recordA.join();
    recordB.join();
    ASSERT_TRUE(all_uploaded(upA));
    ASSERT_TRUE(all_uploaded(upB));
    EXPECT_EQ(upA.Pending(), 0);
    EXPECT_EQ(upA.Uploaded() + upB.Uploaded(), 60);
    EXPECT_EQ(upA.LastError(), "");
    ExpectOnLine(a);
    ExpectOnLine(b);

    // The line's statistics per station are each station's own.
    auto line = open_line_for_reading(url);
    const analysis::RunStats stats = analysis::run_stats(*line, {}, analysis::StatsGrouping::Station);
    ASSERT_EQ(stats.groups.size(), 2u);
    for (Station *s : {&a, &b}) {
        auto local = open_store_for_reading(s->store.path());
        const analysis::YieldCounts own = analysis::run_stats(*local, {}, analysis::StatsGrouping::None).total;
        const analysis::YieldCounts &there = stats.groups[s == &a ? 0 : 1];
        EXPECT_EQ(there.key, s->name);
        EXPECT_EQ(there.runs, own.runs);
        EXPECT_EQ(there.passes, own.passes);
        EXPECT_EQ(there.firstPasses, own.firstPasses);
        EXPECT_EQ(there.retests, own.retests);
    }
    EXPECT_EQ(stats.total.runs, 60);
}

TEST_F(LineTest, ServerDiesMidUploadAndReturns) {
    Station s("line-c");
    s.Record(80);
    Uploader uploader(s.store.path(), url, s.name, quick());
    ASSERT_TRUE(eventually(
        "some upload", [&] { return uploader.Uploaded() >= 1 || uploader.Pending() < 75; },
        uploader));
    server->Stop(true);  // as a crash: in the middle of some run's transaction
    ASSERT_TRUE(eventually(
        "an error", [&] { return !uploader.LastError().empty(); }, uploader));
    s.Record(10, &uploader);
    ASSERT_TRUE(eventually(
        "10 runs pending", [&] { return uploader.Pending() >= 10; }, uploader));
    server->Start();
    ASSERT_TRUE(all_uploaded(uploader));
    EXPECT_EQ(uploader.LastError(), "");
    uploader.Stop(2s);
    EXPECT_EQ(LineCount("SELECT COUNT(*) FROM runs"), 90);
    ExpectOnLine(s);

    // A run the line has already, uploaded again (its local mark lost), is
    // left alone: nothing doubles.
    {
        Database local(s.store.path(), false);
        local.Exec("DELETE FROM uploaded_runs");
    }
    auto local = open_existing_store(s.store.path());
    auto line = open_line_for_writing(url);
    const UploadSummary again = upload_ready_runs(*local, *line, dead_before(6h, ""));
    EXPECT_EQ(again.uploaded, 0);
    EXPECT_EQ(again.alreadyThere, 90);
    EXPECT_EQ(count_to_upload(*local, dead_before(6h, "")), 0);
    ExpectOnLine(s);
}

TEST_F(LineTest, FiftyBoardsTestedWhileTheServerWasDownAllArrive) {
    server->Stop();
    Station s("line-d");
    Uploader uploader(s.store.path(), url, s.name, quick());
    s.Record(50, &uploader);
    ASSERT_TRUE(eventually(
        "50 runs pending", [&] { return uploader.Pending() == 50; }, uploader));
    EXPECT_NE(uploader.LastError(), "");
    EXPECT_EQ(uploader.Uploaded(), 0);
    server->Start();
    ASSERT_TRUE(all_uploaded(uploader));
    EXPECT_EQ(uploader.Pending(), 0);
    EXPECT_EQ(uploader.Uploaded(), 50);
    ExpectOnLine(s);
}

TEST_F(LineTest, WrongPasswordIsOneClearLineAndRecordingGoesOn) {
    Station s("line-e");
    Uploader uploader(s.store.path(),
                      server->Url("station", "not-the-secret") + "&sslpassword=key-secret",
                      "line-e", quick());
    s.Record(5, &uploader);
    ASSERT_TRUE(eventually(
        "an error and 5 runs pending",
        [&] { return !uploader.LastError().empty() && uploader.Pending() == 5; }, uploader));
    const std::string error = uploader.LastError();
    const std::string shown = "postgresql://station@/line?host=" + server->folder();
    EXPECT_EQ(uploader.Line(), shown);
    EXPECT_EQ(error.find('\n'), std::string::npos) << error;
    EXPECT_EQ(error.rfind("line database " + shown + ": ", 0), 0u) << error;
    EXPECT_NE(error.find("password authentication failed for user \"station\""), std::string::npos)
        << error;
    EXPECT_EQ(error.find("not-the-secret"), std::string::npos) << error;
    EXPECT_EQ(error.find("key-secret"), std::string::npos) << error;
    EXPECT_EQ(error.find("FATAL"), std::string::npos) << error;

    EXPECT_FALSE(s.recorder.Failing());
    auto local = open_store_for_reading(s.store.path());
    EXPECT_EQ(list_runs(*local, {}).size(), 5u);
    EXPECT_EQ(LineCount("SELECT COUNT(*) FROM pg_tables WHERE tablename = 'runs'"), 0);
}

// An incomplete run goes once it is dead: from before the station started,
// or older than the age limit; one that may still be running waits.
TEST_F(LineTest, IncompleteRunsGoOnceDead) {
    Station s("line-f");
    s.Record(2);
    play(s.recorder, make_run(99, 0), 3);  // died after test 3
    const std::string died = s.recorder.CurrentRunId();
    auto local = open_existing_store(s.store.path());
    auto line = open_line_for_writing(url);

    const std::string running = dead_before(6h, "");  // the station has not restarted
    EXPECT_EQ(count_waiting_incomplete(*local, running), 1);
    UploadSummary first = upload_ready_runs(*local, *line, running);
    EXPECT_EQ(first.uploaded, 2);
    EXPECT_EQ(first.waiting, 1);

    const std::string restarted = dead_before(6h, utc_now());
    const std::string aged = dead_before(0s, "");
    for (const std::string &bound : {restarted, aged})
        EXPECT_EQ(runs_to_upload(*local, bound), std::vector<std::string>{died});
    UploadSummary second = upload_ready_runs(*local, *line, restarted);
    EXPECT_EQ(second.uploaded, 1);
    EXPECT_EQ(second.waiting, 0);
    const RunDetail there = load_run(*line, died);
    EXPECT_EQ(there.run.verdict, "incomplete");
    EXPECT_EQ(there.tests.size(), 3u);
    ExpectOnLine(s);
}

// A line restored from last night's backup lacks the runs sent since: the
// uploader finds the run it sent last missing there and sends them again.
TEST_F(LineTest, ALineRestoredFromABackupIsFilledAgain) {
    Station s("line-g");
    s.Record(4);
    Uploader uploader(s.store.path(), url, s.name, quick());
    ASSERT_TRUE(uploader.WaitUntilUploaded(30s)) << uploader.LastError();
    Backup();
    s.Record(3, &uploader);
    ASSERT_TRUE(uploader.WaitUntilUploaded(30s)) << uploader.LastError();
    Restore();

    s.Record(1, &uploader);
    ASSERT_TRUE(uploader.WaitUntilUploaded(30s)) << uploader.LastError();
    EXPECT_EQ(uploader.Uploaded(), 4 + 3 + 3 + 1);
    ExpectOnLine(s);
}

// sync's comparison, a few ids at a time: the runs the line lacks lose their
// mark and go again, the runs it has that the station had not marked are
// marked and stay.
TEST_F(LineTest, ComparedWithTheLineBatchByBatch) {
    Station s("line-h");
    auto line = open_line_for_writing(url);
    auto uploadAll = [&] {
        auto local = open_existing_store(s.store.path());
        return upload_ready_runs(*local, *line, dead_before(6h, ""));
    };
    s.Record(3);
    uploadAll();
    Backup();
    s.Record(4);
    uploadAll();
    Restore();
    {
        Database local(s.store.path(), false);
        local.Exec(
            "DELETE FROM uploaded_runs WHERE run_id IN "
            "(SELECT run_id FROM uploaded_runs ORDER BY uploaded_at LIMIT 2)");
    }

    auto local = open_existing_store(s.store.path());
    const LineComparison compared = compare_with_line(*local, *line, {}, 2);
    EXPECT_EQ(compared.lineLacked, 4);
    EXPECT_EQ(compared.lineHad, 2);
    const UploadSummary refilled = upload_ready_runs(*local, *line, dead_before(6h, ""));
    EXPECT_EQ(refilled.uploaded, 4);
    EXPECT_EQ(refilled.alreadyThere, 0);
    ExpectOnLine(s);
}

// BOARD-1 fails on station A, then passes on station B: on the line that is
// a failed first run and a retest, whichever station uploads first; the
// figures of one station stay what its own store says. A line from before
// the line kept its own count is counted again when a station of this build
// first connects.
TEST_F(LineTest, ABoardRetestedOnAnotherStationIsARetestOnTheLine) {
    Station a("line-a"), b("line-b");
    a.recorder.SetNextLabel("BOARD-1");
    play(a.recorder, make_run(1, 6));
    b.recorder.SetNextLabel("BOARD-1");
    play(b.recorder, make_run(2));
    b.recorder.SetNextLabel("BOARD-2");
    play(b.recorder, make_run(3));
    {
        auto line = open_line_for_writing(url);
        for (Station *s : {&b, &a}) {  // A was off the network for a while
            auto local = open_existing_store(s->store.path());
            upload_ready_runs(*local, *line, dead_before(6h, ""));
        }
    }
    struct Figures {
        int64_t firstRuns, firstPasses, retests;
    };
    auto expect = [](const analysis::YieldCounts &c, Figures f, const std::string &what) {
        EXPECT_EQ(c.firstRuns, f.firstRuns) << what;
        EXPECT_EQ(c.firstPasses, f.firstPasses) << what;
        EXPECT_EQ(c.retests, f.retests) << what;
    };
    auto expectFigures = [&](const std::string &when) {
        auto line = open_line_for_reading(url);
        const analysis::RunStats whole = analysis::run_stats(*line, {}, analysis::StatsGrouping::None);
        expect(whole.total, {2, 1, 1}, when + ": the line");
        EXPECT_DOUBLE_EQ(whole.total.RetestRate(), 1.0 / 3) << when;
        expect(analysis::run_stats(*line, {}, analysis::StatsGrouping::Day).total, {2, 1, 1}, when + ": by day");
        const analysis::RunStats byStation = analysis::run_stats(*line, {}, analysis::StatsGrouping::Station);
        expect(byStation.total, {2, 1, 1}, when + ": by station, the line");
        ASSERT_EQ(byStation.groups.size(), 2u) << when;
        expect(byStation.groups[0], {1, 0, 0}, when + ": line-a");
        expect(byStation.groups[1], {2, 2, 0}, when + ": line-b");
        RunFilter onlyB;
        onlyB.station = "line-b";
        expect(analysis::run_stats(*line, onlyB, analysis::StatsGrouping::None).total, {2, 2, 0},
               when + ": line-b alone");
        auto own = open_store_for_reading(b.store.path());
        expect(analysis::run_stats(*own, {}, analysis::StatsGrouping::None).total, {2, 2, 0},
               when + ": line-b's store");
    };
    expectFigures("uploaded");
    {
        auto line = open_line_for_reading(url);
        records::testing::expect_day_totals_as_counted(*line, "uploaded out of order");
    }

    {
        PgConnection admin(server->AdminUrl("line"));
        admin.Exec(
            "UPDATE runs r SET attempt = s.attempt FROM station_attempts s WHERE s.run_id = r.id");
        // The tables later versions brought are not there yet.
        for (const Table &table : schema_tables())
            if (table.sinceVersion > 2 && on_side(table.side, Dialect::Postgres))
                admin.Exec(std::string("DROP TABLE ") + table.name);
        for (const Index &index : schema_indexes())
            if (index.sinceVersion > 2 && on_side(index.side, Dialect::Postgres))
                admin.Exec(std::string("DROP INDEX IF EXISTS ") + index.name);
        admin.Exec(DROP_OUTCOME_COLUMNS);
        admin.Exec("UPDATE quillfen_schema SET version = 2");
    }
    EXPECT_THROW(open_line_for_reading(url), std::runtime_error);
    open_line_for_writing(url);
    expectFigures("migrated");
    {
        auto line = open_line_for_reading(url);
        records::testing::expect_day_totals_as_counted(*line, "migrated");
    }
}

// BOARD-7 could not be judged (an access error), then passed. The release
// before this one counted the error as the board's first attempt; a line it
// left is counted again when a station of this build first connects: the
// pass is a first pass, the error an error apart. The context the error
// recorded travels with it.
TEST_F(LineTest, ALineThatCountedErrorsAsAttemptsIsCountedAgain) {
    Station a("line-a");
    a.recorder.SetNextLabel("BOARD-7");
    play(a.recorder, access_error_run(1, 6));
    a.recorder.SetNextLabel("BOARD-7");
    play(a.recorder, make_run(2));
    {
        auto line = open_line_for_writing(url);
        auto local = open_existing_store(a.store.path());
        upload_ready_runs(*local, *line, dead_before(6h, ""));
    }
    ExpectOnLine(a);
    {
        PgConnection admin(server->AdminUrl("line"));
        admin.Exec("UPDATE runs SET attempt = CASE WHEN verdict = 'pass' THEN 2 ELSE 1 END");
        admin.Exec(DROP_OUTCOME_COLUMNS);
        // Without what versions after 4 brought.
        for (const Table &table : schema_tables())
            if (table.sinceVersion > 4 && on_side(table.side, Dialect::Postgres))
                admin.Exec(std::string("DROP TABLE ") + table.name);
        for (const Index &index : schema_indexes())
            if (index.sinceVersion > 4 && on_side(index.side, Dialect::Postgres))
                admin.Exec(std::string("DROP INDEX IF EXISTS ") + index.name);
        admin.Exec("UPDATE quillfen_schema SET version = 3");
    }
    open_line_for_writing(url);
    EXPECT_EQ(
        LineCount("SELECT COUNT(*) FROM runs WHERE verdict = 'access-error' AND attempt IS NULL"),
        1);
    auto line = open_line_for_reading(url);
    for (const analysis::StatsGrouping grouping :
         {analysis::StatsGrouping::None, analysis::StatsGrouping::Station}) {
        const analysis::YieldCounts c = analysis::run_stats(*line, {}, grouping).total;
        EXPECT_EQ(c.judged, 1);
        EXPECT_EQ(c.errors, 1);
        EXPECT_EQ(c.firstRuns, 1);
        EXPECT_EQ(c.firstPasses, 1);
        EXPECT_EQ(c.retests, 0);
    }
}

// A server that takes the connection and never answers: the connection
// gives up after connect_timeout and says so, and the uploader says so while
// it waits (the runner tells the operator why the runs did not go).
TEST(LineNoAnswer, TheConnectionSaysHowLongItWaited) {
    testing::SilentServer silent;
    const std::string text = silent.Conninfo("password=s3cret connect_timeout=2");
    try {
        PgConnection line(text);
        ADD_FAILURE() << "connected to a server that never answers";
    } catch (const PgError &error) {
        EXPECT_EQ(std::string(error.what()),
                  "no answer from the line database within 2 s (" + without_password(text) + ")");
    }
}

TEST(LineNoAnswer, TheUploaderSaysWhyItsRunsWait) {
    testing::SilentServer silent;
    TempStore store;
    {
        RecordingObserver recorder(store.path(), TempStore::station("line-i"));
        play(recorder, make_run(1));
    }
    Uploader uploader(store.path(), silent.Conninfo("password=s3cret connect_timeout=60"), "line-quiet",
                      quick());
    EXPECT_FALSE(uploader.WaitUntilUploaded(1500ms));
    ASSERT_TRUE(eventually(
        "the uploader saying why its runs wait", [&] { return !uploader.Holdup().empty(); },
        uploader));
    const std::string holdup = uploader.Holdup();
    EXPECT_EQ(holdup.rfind("no answer from the line database within ", 0), 0u) << holdup;
    EXPECT_NE(holdup.find(" s (" + uploader.Line() + ")"), std::string::npos) << holdup;
    EXPECT_EQ(holdup.find("s3cret"), std::string::npos) << holdup;
    EXPECT_EQ(uploader.LastError(), "");
    EXPECT_EQ(uploader.Pending(), 1);
    silent.Close();  // the connection attempt ends at once
}

}  // namespace
}  // namespace quillfen::records
