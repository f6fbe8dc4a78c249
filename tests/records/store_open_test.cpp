// Opening the store on files and media it does not expect: another
// application's database is refused and left byte for byte as it was (the
// store's own files, empty ones and those of earlier releases are taken),
// a store on read-only media is read, and a full disk is recovered from once
// there is room again. Read-only media and full disks are real: small tmpfs
// mounts of the test's own (root only; skipped otherwise).
#include "line/upload.h"
#include "records/queries.h"
#include "records/recording_observer.h"
#include "records/schema.h"
#include "records/store_identity.h"
#include "tests/support/left_store.h"
#include "tests/support/scratch_mount.h"
#include "tests/support/synthetic_run.h"
#include "tests/support/temp_store.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

namespace quillfen::records {
namespace {

using namespace quillfen::line;

using ::quillfen::testing::ScratchMount;
using testing::make_run;
using testing::play;
using testing::TempStore;
namespace fs = std::filesystem;

std::string read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::string> folder_entries(const std::string &folder) {
    std::vector<std::string> names;
    for (const auto &entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

void make_database(const std::string &path, const std::vector<std::string> &statements) {
    Database db(path, OpenMode::Create);
    for (const std::string &sql : statements)
        db.Exec(sql);
}

int64_t query(const std::string &path, const std::string &sql) {
    Database db(path, OpenMode::ReadOnly);
    return db.QueryInt(sql);
}

std::string what_throws(const std::function<void()> &open) {
    try {
        open();
    } catch (const std::exception &error) {
        return error.what();
    }
    return "(nothing thrown)";
}

// Another application's databases, each opened by every way the store has:
// all refuse with one line, nothing is made beside the file, nothing is set
// aside, and the file is left as it was.
TEST(StoreIdentity, AnotherApplicationsDatabaseIsRefusedAndLeftAsItWas) {
    struct Case {
        const char *name;
        std::vector<std::string> statements;
    };
    const std::string says = "is another application's database, not a Quillfen records store";
    const std::vector<Case> cases = {
        {"its own application_id",
         {"PRAGMA application_id = 1", "CREATE TABLE notes (text TEXT)",
          "INSERT INTO notes VALUES ('keep me')"}},
        {"user_version 1 and tables of its own",
         {"PRAGMA user_version = 1", "CREATE TABLE items (id INTEGER, name TEXT)",
          "INSERT INTO items VALUES (1, 'keep me')"}},
        {"a runs table of its own at user_version 1",
         {"PRAGMA user_version = 1", "CREATE TABLE runs (id TEXT, lap REAL)",
          "INSERT INTO runs VALUES ('a', 1.5)"}},
        {"tables without a user_version", {"CREATE TABLE items (id INTEGER)"}},
        {"in WAL mode",
         {"PRAGMA journal_mode = WAL", "PRAGMA user_version = 1", "CREATE TABLE items (id INTEGER)",
          "INSERT INTO items VALUES (1)"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TempStore store;
        // A name with the characters a file URI escapes.
        const std::string name = "other ?#%20.db", path = store.folder() + "/" + name;
        make_database(path, c.statements);
        const std::string before = read_file(path);

        const std::vector<std::pair<const char *, std::function<void()>>> openers = {
            {"writing",
             [&] {
                 OpenNote note;
                 open_store_for_writing(path, &note);
             }},
            {"reading", [&] { open_store_for_reading(path); }},
            {"uploading", [&] { open_existing_store(path, IfReadOnly::OpenForReading); }},
        };
        for (const auto &[how, open] : openers) {
            EXPECT_NE(what_throws(open).find(says), std::string::npos) << how;
            EXPECT_TRUE(read_file(path) == before) << how << " changed the file";
            EXPECT_EQ(folder_entries(store.folder()), std::vector<std::string>{name}) << how;
        }

        RecordingObserver observer(path, TempStore::station());
        std::vector<std::string> shown;
        observer.SetErrorCallback([&](const std::string &m) { shown.push_back(m); });
        play(observer, make_run(1));
        play(observer, make_run(2));
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0], "records could not be written: " + path + " " + says +
                                "; it was left as it is (give the records a path of their own)");

        EXPECT_TRUE(read_file(path) == before) << "the file was changed";
        EXPECT_EQ(folder_entries(store.folder()), std::vector<std::string>{name});
    }
}

// A damaged SQLite file without the store's mark may be another
// application's: it is reported and left where it is, never set aside.
TEST(StoreIdentity, DamagedUnmarkedDatabaseIsNotSetAside) {
    TempStore store;
    make_database(store.path(), {"PRAGMA user_version = 1", "CREATE TABLE items (id INTEGER)"});
    {
        std::fstream file(store.path(), std::ios::in | std::ios::out | std::ios::binary);
        file.seekp(100);  // the schema's page, past the header
        file << std::string(200, '\xee');
    }
    const std::string before = read_file(store.path());

    RecordingObserver observer(store.path(), TempStore::station());
    std::vector<std::string> shown;
    observer.SetErrorCallback([&](const std::string &m) { shown.push_back(m); });
    play(observer, make_run(1));
    play(observer, make_run(2));
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_NE(shown[0].find("is damaged"), std::string::npos) << shown[0];
    EXPECT_NE(shown[0].find("not marked as a Quillfen records store"), std::string::npos)
        << shown[0];
    EXPECT_TRUE(read_file(store.path()) == before);
    EXPECT_EQ(folder_entries(store.folder()), std::vector<std::string>{"records.sqlite"});
}

// Files that are the store's to use: empty ones are set up, and stores of
// releases before the mark (schema 1 or 2, application_id 0; made here from
// a current store by taking away what came later) are read without a change
// and marked (and migrated) by the next writer.
TEST(StoreIdentity, EmptyFilesAndEarlierStoresAreTaken) {
    struct Case {
        const char *name;
        std::function<void(const std::string &path)> make;
        size_t runsBefore;
    };
    auto earlier = [](int version) {
        return [version](const std::string &path) {
            {
                RecordingObserver observer(path, TempStore::station());
                play(observer, make_run(1));
            }
            Database db(path, OpenMode::ReadWrite);
            db.Exec("PRAGMA application_id = 0");
            // The tables later versions brought are not there yet.
            for (const Table &table : schema_tables())
                if (table.sinceVersion > version && on_side(table.side, Dialect::Sqlite))
                    db.Exec(std::string("DROP TABLE ") + table.name);
            for (const Index &index : schema_indexes())
                if (index.sinceVersion > version && on_side(index.side, Dialect::Sqlite))
                    db.Exec(std::string("DROP INDEX IF EXISTS ") + index.name);
            for (const char *added : {"range_flags", "mismatch", "context"})
                db.Exec(std::string("ALTER TABLE tests DROP COLUMN ") + added);
            db.Exec("PRAGMA user_version = " + std::to_string(version));
        };
    };
    const std::vector<Case> cases = {
        {"a zero-length file", [](const std::string &path) { std::ofstream{path}; }, 0},
        {"a database without tables",
         [](const std::string &path) {
             make_database(path, {"CREATE TABLE scratch (x)", "DROP TABLE scratch"});
         },
         0},
        {"a store of schema 1, unmarked", earlier(1), 1},
        {"a store of schema 2, unmarked", earlier(2), 1},
        {"a store of schema 3, unmarked", earlier(3), 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TempStore store;
        c.make(store.path());
        if (c.runsBefore != 0) {
            const std::string before = read_file(store.path());
            const int64_t version = query(store.path(), "PRAGMA user_version");
            {
                auto db = open_store_for_reading(store.path());
                EXPECT_EQ(list_runs(*db, {}).size(), c.runsBefore);
            }
            EXPECT_TRUE(read_file(store.path()) == before) << "a reader changed the store";
            EXPECT_EQ(query(store.path(), "PRAGMA user_version"), version);
        }

        RecordingObserver observer(store.path(), TempStore::station());
        play(observer, make_run(2));
        EXPECT_FALSE(observer.Failing()) << observer.TakeError().value_or("");
        auto db = open_store_for_reading(store.path());
        EXPECT_EQ(list_runs(*db, {}).size(), c.runsBefore + 1);
        EXPECT_EQ(db->QueryInt("PRAGMA application_id"), STORE_APPLICATION_ID);
        EXPECT_EQ(db->QueryInt("PRAGMA user_version"), SCHEMA_VERSION);
        EXPECT_EQ(db->QueryInt("SELECT COUNT(*) FROM uploaded_runs"), 0);
    }
}

// A station's store on media that became read-only, as it was left: closed
// cleanly, by a writer that was killed (runs 2 and 3 in the -wal, with the
// -shm), or with one of those two files lost.
TEST(StoreOnReadOnlyMedia, IsReadAsItWasLeft) {
    if (const std::string why = ScratchMount::Unavailable(); !why.empty())
        GTEST_SKIP() << why;
    struct Case {
        const char *name;
        bool killed;
        const char *lost;  // file removed before the media became read-only
        size_t runs;       // what a reader finds; 0: it refuses
    };
    const std::vector<Case> cases = {
        {"closed cleanly", false, nullptr, 3},
        {"writer killed", true, nullptr, 3},
        {"writer killed, -wal lost", true, "-wal", 1},
        {"writer killed, -shm lost", true, "-shm", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ScratchMount media(8 << 20);
        ASSERT_EQ(media.error(), "");
        const std::string path = media / "records.sqlite";
        ASSERT_EQ(testing::leave_store(path, c.killed), "");
        if (c.lost)
            fs::remove(path + c.lost);
        ASSERT_EQ(media.RemountReadOnly(), "");

        if (c.runs == 0) {
            const std::string refused = what_throws([&] { open_store_for_reading(path); });
            EXPECT_NE(refused.find("copy the store with its -wal file to a writable folder"),
                      std::string::npos)
                << refused;
            continue;
        }
        {
            auto db = open_store_for_reading(path);
            EXPECT_EQ(list_runs(*db, {}).size(), c.runs);
        }
        // The upload reads it and keeps its marks in the connection.
        {
            auto db = open_existing_store(path, IfReadOnly::OpenForReading);
            EXPECT_TRUE(db->ReadOnly());
            const std::vector<std::string> ready = runs_to_upload(*db, utc_now());
            ASSERT_EQ(ready.size(), c.runs);
            {
                Transaction marking(*db);
                db->Prepare("INSERT INTO uploaded_runs (run_id, uploaded_at) VALUES (?, ?)")
                    .Bind(1, ready[0])
                    .Bind(2, utc_now())
                    .Run();
                marking.Commit();
            }
            EXPECT_EQ(count_to_upload(*db, utc_now()), int64_t(c.runs - 1));
        }
        EXPECT_NE(what_throws([&] { open_existing_store(path); }).find("it is read-only"),
                  std::string::npos);
        RecordingObserver observer(path, TempStore::station());
        play(observer, make_run(4));
        EXPECT_NE(
            observer.TakeError().value_or("").find(path + " cannot be written: it is read-only"),
            std::string::npos);
    }
}

// Writes to fd until the file system is full.
void fill(const std::string &path) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    ASSERT_GE(fd, 0);
    const std::string block(4096, 'f');
    while (write(fd, block.data(), block.size()) > 0) {
    }
    close(fd);
}

// The store on a disk that fills up: a station started on the full disk
// and a run that meets it say "full" (not an I/O error); once room for a few
// runs is freed, the next runs record and the WAL is given back after each.
TEST(StoreOnFullDisk, RecordsAgainOnceThereIsRoom) {
    if (const std::string why = ScratchMount::Unavailable(); !why.empty())
        GTEST_SKIP() << why;
    ScratchMount disk(4 << 20);
    ASSERT_EQ(disk.error(), "");
    const std::string path = disk / "records.sqlite";
    {
        RecordingObserver before(path, TempStore::station());
        play(before, make_run(1));
        ASSERT_FALSE(before.Failing());
    }
    fill(disk / "filler");

    RecordingObserver observer(path, TempStore::station());
    std::vector<std::string> shown;
    observer.SetErrorCallback([&](const std::string &m) { shown.push_back(m); });
    play(observer, make_run(2));
    ASSERT_EQ(shown.size(), 1u) << "the store opened on a full disk";
    // Room to open the store and start a run, not to finish one.
    fs::resize_file(disk / "filler", fs::file_size(disk / "filler") - 96 * 1024);
    for (unsigned seed = 3; seed < 13 && shown.size() < 2; ++seed)
        play(observer, make_run(seed));
    ASSERT_EQ(shown.size(), 2u) << "no run met the full disk";
    for (const std::string &message : shown) {
        EXPECT_NE(message.find("full"), std::string::npos) << message;
        EXPECT_EQ(message.find("I/O error"), std::string::npos) << message;
    }

    // Room for a few runs' records, not for a few runs' WAL.
    fs::resize_file(disk / "filler", fs::file_size(disk / "filler") - 400 * 1024);
    for (unsigned seed = 30; seed < 34; ++seed) {
        play(observer, make_run(seed));
        EXPECT_FALSE(observer.Failing()) << "run " << seed << ": " << shown.back();
        EXPECT_EQ(fs::file_size(path + "-wal"), 0u) << "run " << seed;
    }
    auto db = open_store_for_reading(path);
    RunFilter passed;
    passed.verdict = "pass";
    std::vector<std::string> serials;
    for (const RunRow &run : list_runs(*db, passed))
        serials.push_back(run.board.serial);
    for (const char *serial : {"QF30", "QF31", "QF32", "QF33"})
        EXPECT_NE(std::find(serials.begin(), serials.end(), serial), serials.end()) << serial;
}

}  // namespace
}  // namespace quillfen::records
