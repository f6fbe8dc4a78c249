// quillfen-records against the line's database (a PostgreSQL 15 server the
// test starts): sync uploads a station's runs once and says so, fills a new
// line again, says where and how far it got when interrupted; every verb
// answers across the stations with --store, the line named in either of
// libpq's forms, and no message shows a password.
#include "line/line_store.h"
#include "records/recording_observer.h"
#include "tests/support/dated_run.h"
#include "tests/support/pg_server.h"
#include "tests/support/shell_command.h"
#include "tests/support/synthetic_run.h"
#include "tests/support/temp_store.h"

#include <gtest/gtest.h>

#include <QImage>

#include <sys/wait.h>
#include <algorithm>
#include <array>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

namespace quillfen::records {
namespace {

using namespace quillfen::line;

using testing::make_run;
using testing::PgServer;
using testing::play;
using testing::TempStore;

using Result = ::quillfen::testing::CommandResult;

// Runs a shell command line; stderr joins stdout.
Result shell(const std::string &command) { return ::quillfen::testing::run_command(command + " 2>&1"); }

Result tool(const std::string &args) { return shell(std::string(QUILLFEN_RECORDS_TOOL) + " " + args); }

size_t lines(const std::string &text) { return size_t(std::count(text.begin(), text.end(), '\n')); }

// The tool started in the background, its output (stdout and stderr) to a
// file, for a test that signals it.
class Background {
public:
    Background(std::vector<std::string> args, std::string outPath) : outPath_(std::move(outPath)) {
        args.insert(args.begin(), QUILLFEN_RECORDS_TOOL);
        pid_ = ::quillfen::testing::start_program(args, outPath_);
    }
    ~Background() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    Background(const Background &) = delete;
    Background &operator=(const Background &) = delete;

    void Signal(int signal) const { kill(pid_, signal); }
    // Waits for the end; its exit status (-1: killed) and output.
    Result Finish() {
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
        std::ifstream file(outPath_);
        return {WIFEXITED(status) ? WEXITSTATUS(status) : -1,
                std::string((std::istreambuf_iterator<char>(file)), {})};
    }

private:
    std::string outPath_;
    pid_t pid_ = -1;
};

class LineToolTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (const std::string missing = PgServer::Missing(); !missing.empty())
            GTEST_SKIP() << "no PostgreSQL server to test against: " << missing;
        server = std::make_unique<PgServer>();
        server->CreateLine("station", "secret", "line");
        url = "'" + server->Url("station", "secret") + "'";
        // Station A: two passes and a finding at test 6; station B: one pass.
        RecordingObserver a(storeA.path(), TempStore::station("line-a"));
        play(a, make_run(1));
        play(a, make_run(2));
        play(a, make_run(3, 6));
        RecordingObserver b(storeB.path(), TempStore::station("line-b"));
        play(b, make_run(4));
    }
    std::unique_ptr<PgServer> server;
    std::string url;
    TempStore storeA, storeB;
};

TEST_F(LineToolTest, SyncUploadsOnceAndSaysSo) {
    const Result first = tool("sync --records " + storeA.path() + " --store " + url);
    ASSERT_EQ(first.status, 0) << first.out;
    EXPECT_EQ(first.out, storeA.path() + " -> postgresql://station@/line?host=" + server->folder() +
                             "\nuploaded 3 runs\nnothing left to upload\n");
    const Result again = tool("sync --records " + storeA.path() + " --store " + url);
    ASSERT_EQ(again.status, 0) << again.out;
    EXPECT_NE(again.out.find("\nuploaded 0 runs\n"), std::string::npos) << again.out;

    // A wrong password: one line, status 1, the password nowhere.
    const Result refused = tool("sync --records " + storeB.path() + " --store '" +
                                server->Url("station", "guess") + "'");
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(lines(refused.out), 1u) << refused.out;
    EXPECT_NE(refused.out.find("password authentication failed"), std::string::npos) << refused.out;
    EXPECT_EQ(refused.out.find("guess"), std::string::npos) << refused.out;

    // The line from the environment, or from quillfen.conf.
    const Result viaVariable = shell("QUILLFEN_LINE_DATABASE=" + url + " " + QUILLFEN_RECORDS_TOOL +
                                     " sync --records " + storeB.path());
    EXPECT_NE(viaVariable.out.find("\nuploaded 1 run\n"), std::string::npos) << viaVariable.out;
    const std::string config = storeB.folder() + "/config";
    std::filesystem::create_directories(config + "/quillfen");
    std::ofstream(config + "/quillfen/quillfen.conf")
        << "[window]\ndatabase=elsewhere\n\n[line]\n; the line's database\ndatabase = \""
        << server->Url("station", "secret") << "\"\n";
    const Result viaConfig = shell("env -u QUILLFEN_LINE_DATABASE XDG_CONFIG_HOME=" + config + " " +
                                   QUILLFEN_RECORDS_TOOL + " sync --records " + storeB.path());
    EXPECT_NE(viaConfig.out.find("\nuploaded 0 runs\n"), std::string::npos) << viaConfig.out;
    const Result none = shell("env -u QUILLFEN_LINE_DATABASE XDG_CONFIG_HOME=/nonexistent " +
                              std::string(QUILLFEN_RECORDS_TOOL) + " sync --records " + storeB.path());
    EXPECT_EQ(none.status, 2) << none.out;
}

TEST_F(LineToolTest, EveryVerbWorksAcrossTheLine) {
    ASSERT_EQ(tool("sync --records " + storeA.path() + " --store " + url).status, 0);
    ASSERT_EQ(tool("sync --records " + storeB.path() + " --store " + url).status, 0);

    const Result all = tool("list --store " + url);
    ASSERT_EQ(all.status, 0) << all.out;
    EXPECT_EQ(lines(all.out), 1u + 4u) << all.out;  // the heading, then a line a run
    const Result onlyB = tool("list --store " + url + " --station line-b");
    EXPECT_EQ(lines(onlyB.out), 1u + 1u) << onlyB.out;
    EXPECT_NE(onlyB.out.find("line-b"), std::string::npos);

    const Result stats = tool("stats --store " + url + " --by station");
    ASSERT_EQ(stats.status, 0) << stats.out;
    EXPECT_NE(stats.out.find("station  runs  passed  failed  errors"), std::string::npos)
        << stats.out;
    EXPECT_NE(stats.out.find("\nline-a      3       2       1       0"), std::string::npos)
        << stats.out;
    EXPECT_NE(stats.out.find("\nline-b      1       1       0       0"), std::string::npos)
        << stats.out;
    EXPECT_NE(stats.out.find("  test 6  1"), std::string::npos) << stats.out;

    const std::string id = onlyB.out.substr(onlyB.out.find('\n') + 1 + 21, 8);  // the run column
    const Result show = tool("show " + id + " --store " + url);
    ASSERT_EQ(show.status, 0) << show.out;
    EXPECT_NE(show.out.find("station  line-b"), std::string::npos) << show.out;
    EXPECT_NE(show.out.find("此块板子是好的，可以出货！"), std::string::npos) << show.out;

    const Result json = tool("export --format json --store " + url + " --station line-a | "
                             "/usr/bin/python3 -c 'import json, sys; "
                             "print(sorted(r[\"verdict\"] for r in json.load(sys.stdin)))'");
    ASSERT_EQ(json.status, 0) << json.out;
    EXPECT_EQ(json.out, "['finding', 'pass', 'pass']\n");
    const std::string png = storeA.folder() + "/line.png";
    const Result map = tool("map --kind failures --store " + url + " --out " + png);
    ASSERT_EQ(map.status, 0) << map.out;
    EXPECT_NE(map.out.find("failures over 4 runs, 32 x 52 nodes"), std::string::npos) << map.out;
    EXPECT_FALSE(QImage(QString::fromStdString(png)).isNull());

    // Process control across the line: every node of both stations and
    // their baselines as the line keeps them from the uploaded runs.
    const Result capability = tool("spc capability --json --min-values 2 --store " + url +
                                   " | /usr/bin/python3 -c 'import json, sys; c = json.load(sys.stdin); "
                                   "print(len(c), sorted(set(r[\"station\"] for r in c)))'");
    ASSERT_EQ(capability.status, 0) << capability.out;
    EXPECT_EQ(capability.out, "3330 ['line-a', 'line-b']\n");
    const Result baselines = tool("spc baseline --store " + url);
    ASSERT_EQ(baselines.status, 0) << baselines.out;
    EXPECT_NE(baselines.out.find("\nline-a "), std::string::npos) << baselines.out;
    EXPECT_NE(baselines.out.find("\nline-b "), std::string::npos) << baselines.out;
    const Result reset = tool("spc baseline --station line-b --runs 50 --store " + url);
    ASSERT_EQ(reset.status, 0) << reset.out;
    EXPECT_NE(tool("spc baseline --json --store " + url).out.find("\"learn_runs\": 50, \"learned\": 0"),
              std::string::npos);
    EXPECT_EQ(tool("spc alarms --store " + url).out, "no active drift alarms\n");
}

// A node's X-bar / S chart reads the same days from the line's day totals
// as from the station's: whole days, and a partial day from its frames.
TEST_F(LineToolTest, XbarSChartOfTheLineIsTheStations) {
    TempStore dated;
    {
        OpenNote note;
        auto db = open_store_for_writing(dated.path(), &note);
        for (int day = 0; day < 4; ++day)
            for (int r = 0; r < 3 + day; ++r) {
                testing::SyntheticRun run = make_run(unsigned(100 + day * 10 + r));
                for (FrameRecord &frame : run.frames)
                    if (frame.kind == "raw") frame.values[3 * MATRIX_Y_LINES + 40] = int16_t(15500 + 7 * r * (day + 1));
                char at[48];
                std::snprintf(at, sizeof at, "2024-04-%02dT%02d:30:00.000000Z", 1 + day, 2 + 3 * r);
                testing::write_dated_run(*db, TempStore::station("line-c"), at, run);
            }
    }
    ASSERT_EQ(tool("sync --records " + dated.path() + " --store " + url).status, 0);
    for (const std::string filter : {"", " --since 2024-04-02T06:00:00Z --until 2024-04-04T10:00:00Z"}) {
        const std::string args = "spc chart --node 40,3 --chart xbar-s --json --station line-c" + filter;
        const Result station = tool(args + " --records " + dated.path());
        const Result line = tool(args + " --store " + url);
        ASSERT_EQ(line.status, 0) << line.out;
        EXPECT_EQ(line.out, station.out);
        size_t days = 0;
        for (size_t at = line.out.find("\"day\": "); at != std::string::npos; at = line.out.find("\"day\": ", at + 1))
            ++days;
        EXPECT_EQ(days, filter.empty() ? 4u : 3u) << line.out;
    }
}

// libpq's key=value words name the line for sync and the reading verbs as a
// URL does; refused, unreadable or wrong, the line is named in one line
// without password or sslpassword.
TEST_F(LineToolTest, KeyValueWordsServeEveryVerbAndNoMessageShowsASecret) {
    const std::string folder = server->folder();
    const std::string words = "host=" + folder + " dbname=line user=station password=secret";
    const Result synced = tool("sync --records " + storeA.path() + " --store '" + words + "'");
    ASSERT_EQ(synced.status, 0) << synced.out;
    EXPECT_EQ(synced.out, storeA.path() + " -> user=station dbname=line host=" + folder +
                              "\nuploaded 3 runs\nnothing left to upload\n");
    const Result listed = tool("list --store '" + words + "'");
    ASSERT_EQ(listed.status, 0) << listed.out;
    EXPECT_EQ(lines(listed.out), 1u + 3u) << listed.out;

    const std::pair<std::string, std::string> refused[] = {
        {"host=" + folder + " dbname=line user=station password=guess sslpassword=key-secret",
         "line database user=station dbname=line host=" + folder + ": "},
        {"postgresql://station:guess@/line?host=" + folder + "&sslpassword=key-secret",
         "line database postgresql://station@/line?host=" + folder + ": "},
        {"host=" + folder + " password=guess sslpassword=key-secret bogus=1",
         "invalid connection option \"bogus\""},
    };
    for (const std::string &verb :
         {std::string("list"), std::string("stats"), "sync --records " + storeB.path()})
        for (const auto &[text, said] : refused) {
            const Result r = tool(verb + " --store '" + text + "'");
            EXPECT_EQ(r.status, 1) << verb << ": " << r.out;
            EXPECT_EQ(lines(r.out), 1u) << verb << ": " << r.out;
            EXPECT_NE(r.out.find(said), std::string::npos) << verb << ": " << r.out;
            EXPECT_EQ(r.out.find("guess"), std::string::npos) << verb << ": " << r.out;
            EXPECT_EQ(r.out.find("key-secret"), std::string::npos) << verb << ": " << r.out;
        }
}

// A new line database (or one restored from a backup) lacks runs the station
// sent before: sync asks the line what it has and fills it again.
TEST_F(LineToolTest, SyncFillsANewLineDatabase) {
    ASSERT_EQ(tool("sync --records " + storeA.path() + " --store " + url).status, 0);
    {
        PgConnection admin(server->AdminUrl());
        admin.Exec("DROP DATABASE line WITH (FORCE)");
        admin.Exec("CREATE DATABASE line OWNER station");
    }
    const Result refilled = tool("sync --records " + storeA.path() + " --store " + url);
    ASSERT_EQ(refilled.status, 0) << refilled.out;
    EXPECT_EQ(refilled.out, storeA.path() +
                                " -> postgresql://station@/line?host=" + server->folder() +
                                "\nuploaded 3 runs\nthe line lacked 3 runs uploaded before (a "
                                "restored or new database): sent again\nnothing left to upload\n");
    EXPECT_EQ(lines(tool("list --store " + url).out), 1u + 3u);
}

// A sync stopped by Ctrl-C, or cut off by the server, while a run waits on
// the line: it names the line (without password), how many runs it had
// uploaded and how many are left; the next sync sends the rest.
TEST_F(LineToolTest, AnInterruptedSyncSaysWhereAndHowFarItGot) {
    const std::string line = server->Url("station", "secret");
    open_line_for_writing(line);
    PgConnection admin(server->AdminUrl("line"));
    struct Way {
        const char *how;
        const char *said;
    };
    for (const Way way :
         {Way{"ctrl-c", "stopped after uploading 2 runs; 1 run left for the next sync\n"},
          Way{"server",
              "interrupted after uploading 2 runs; 1 run left for the next "
              "sync: terminating connection due to administrator command"}}) {
        SCOPED_TRACE(way.how);
        TempStore store;
        const std::string station = std::string("line-") + way.how;
        {
            RecordingObserver recorder(store.path(), TempStore::station(station));
            for (unsigned seed : {11u, 12u, 13u})
                play(recorder, make_run(seed));
        }
        {
            // Another upload holds the newest run's row uncommitted: sync waits there.
            PgConnection holder(line);
            PgTransaction holding(holder);
            auto newest = holder.Query(
                "INSERT INTO runs (id, station, host, software_version, started_at, "
                "verdict, connected) VALUES (?, 'x', 'x', 'x', 'x', 'pass', 1)");
            newest->Bind(1, list_runs(*open_store_for_reading(store.path()), {}).front().id);
            while (newest->Step()) {
            }

            Background sync({"sync", "--records", store.path(), "--store", line},
                            store.folder() + "/sync.out");
            const std::string waiting =
                " FROM pg_stat_activity WHERE wait_event_type = 'Lock' AND usename = 'station'";
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            while (admin.QueryInt("SELECT COUNT(*)" + waiting) == 0 &&
                   std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            ASSERT_EQ(admin.QueryInt("SELECT COUNT(*)" + waiting), 1)
                << "sync never came to wait on the held run";
            if (way.how == std::string("ctrl-c"))
                sync.Signal(SIGINT);
            else
                admin.QueryInt("SELECT COUNT(pg_terminate_backend(pid))" + waiting);
            const Result said = sync.Finish();
            EXPECT_EQ(said.status, 1) << said.out;
            EXPECT_EQ(said.out.rfind("quillfen-records: sync to postgresql://station@/line?host=" +
                                         server->folder() + " " + way.said,
                                     0),
                      0u)
                << said.out;
            EXPECT_EQ(lines(said.out), 1u) << said.out;
            EXPECT_EQ(said.out.find("secret"), std::string::npos) << said.out;
        }
        const Result rest = tool("sync --records " + store.path() + " --store " + url);
        EXPECT_NE(rest.out.find("\nuploaded 1 run\n"), std::string::npos) << rest.out;
    }
}

}  // namespace
}  // namespace quillfen::records
