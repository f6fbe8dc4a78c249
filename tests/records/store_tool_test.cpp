// quillfen-records on stores it must not change: another application's
// database is refused in one line and left as it was; a station's store on
// read-only media (a real read-only mount, root only) is listed and synced
// to the line (a PostgreSQL server of the test's own), the sync saying that
// it could not mark the runs there.
#include "tests/support/left_store.h"
#include "tests/support/pg_server.h"
#include "tests/support/scratch_mount.h"
#include "tests/support/shell_command.h"
#include "tests/support/temp_store.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace quillfen::records {
namespace {

using ::quillfen::testing::ScratchMount;
using testing::PgServer;
using testing::TempStore;
using Result = ::quillfen::testing::CommandResult;

// Runs quillfen-records; stderr joins stdout.
Result tool(const std::string &args) {
    return ::quillfen::testing::run_command(std::string(QUILLFEN_RECORDS_TOOL) + " " + args +
                                            " 2>&1");
}

size_t lines(const std::string &text) {
    return size_t(std::count(text.begin(), text.end(), '\n'));
}

std::string read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(StoreTool, AnotherApplicationsDatabaseIsRefusedInOneLine) {
    TempStore store;
    const std::string path = store.folder() + "/other.db";
    {
        Database other(path, OpenMode::Create);
        other.Exec("PRAGMA user_version = 1");
        other.Exec("CREATE TABLE items (id INTEGER, name TEXT)");
        other.Exec("INSERT INTO items VALUES (1, 'keep me')");
    }
    const std::string before = read_file(path);
    for (const char *verb : {"list", "stats", "export --format csv"}) {
        const Result refused = tool(std::string(verb) + " --records " + path);
        EXPECT_EQ(refused.status, 1) << verb;
        EXPECT_EQ(refused.out, "quillfen-records: " + path +
                                   " is another application's database, not a Quillfen records "
                                   "store; it was left as it is (give the records a path of their "
                                   "own)\n")
            << verb;
    }
    EXPECT_TRUE(read_file(path) == before);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(store.folder()), {}), 1);
}

// Each way a station leaves its store: closed, or killed with runs in the -wal.
class ReadOnlyMediaTest : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        if (const std::string why = ScratchMount::Unavailable(); !why.empty())
            GTEST_SKIP() << why;
        media = std::make_unique<ScratchMount>(8 << 20);
        ASSERT_EQ(media->error(), "");
        path = *media / "records.sqlite";
        ASSERT_EQ(testing::leave_store(path, GetParam()), "");
        ASSERT_EQ(media->RemountReadOnly(), "");
    }
    std::unique_ptr<ScratchMount> media;
    std::string path;
};

TEST_P(ReadOnlyMediaTest, ListReadsEveryRun) {
    const Result list = tool("list --records " + path);
    ASSERT_EQ(list.status, 0) << list.out;
    EXPECT_EQ(lines(list.out), 4u) << list.out;
}

TEST_P(ReadOnlyMediaTest, SyncUploadsAndSaysItCouldNotMark) {
    if (const std::string missing = PgServer::Missing(); !missing.empty())
        GTEST_SKIP() << "no PostgreSQL server to test against: " << missing;
    PgServer server;
    server.CreateLine("station", "secret", "line");
    const std::string sync =
        "sync --records " + path + " --store '" + server.Url("station", "secret") + "'";
    const std::string notMarked = "\nnot marked as uploaded: " + path + " is read-only";
    const Result first = tool(sync);
    ASSERT_EQ(first.status, 0) << first.out;
    EXPECT_NE(first.out.find("\nuploaded 3 runs\n"), std::string::npos) << first.out;
    EXPECT_NE(first.out.find(notMarked), std::string::npos) << first.out;
    const Result again = tool(sync);
    ASSERT_EQ(again.status, 0) << again.out;
    EXPECT_NE(again.out.find("\nuploaded 0 runs, 3 the line had already\n"), std::string::npos)
        << again.out;
}

INSTANTIATE_TEST_SUITE_P(LeftBy, ReadOnlyMediaTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool> &info) {
                             return std::string(info.param ? "KilledWriter" : "ClosedStore");
                         });

}  // namespace
}  // namespace quillfen::records
