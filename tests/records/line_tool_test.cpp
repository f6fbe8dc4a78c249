// quillfen-records against the line's database (a PostgreSQL 15 server the
// test starts): sync uploads a station's runs once and says so, and every
// verb answers across the stations with --store.
#include "records/line_store.h"
#include "records/recording_observer.h"
#include "tests/support/pg_server.h"
#include "tests/support/synthetic_run.h"
#include "tests/support/temp_store.h"
#include "tests/support/shell_command.h"

#include <gtest/gtest.h>

#include <QImage>

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <cstdio>
#include <sys/wait.h>

namespace quillfen::records {
namespace {

using testing::make_run;
using testing::PgServer;
using testing::play;
using testing::TempStore;

using Result = ::quillfen::testing::CommandResult;

// Runs a shell command line; stderr joins stdout.
Result shell(const std::string &command) { return ::quillfen::testing::run_command(command + " 2>&1"); }

Result tool(const std::string &args) { return shell(std::string(QUILLFEN_RECORDS_TOOL) + " " + args); }

size_t lines(const std::string &text) { return size_t(std::count(text.begin(), text.end(), '\n')); }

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
    EXPECT_NE(stats.out.find("station  runs  pass  fail"), std::string::npos) << stats.out;
    EXPECT_NE(stats.out.find("\nline-a      3     2     1"), std::string::npos) << stats.out;
    EXPECT_NE(stats.out.find("\nline-b      1     1     0"), std::string::npos) << stats.out;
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
}

}  // namespace
}  // namespace quillfen::records
