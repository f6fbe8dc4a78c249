// The station assembled once: a run through the core is recorded as the
// configuration says and reaches the line without anyone else's help; the
// core going stops a run still going and waits for its worker; a second
// station is refused by the single-instance lock.
#include "records/queries.h"
#include "station/station_core.h"
#include "tests/support/pg_server.h"
#include "tests/support/station.h"
#include "tests/support/temp_store.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>

namespace quillfen::testing {
namespace {

using namespace std::chrono_literals;

// A board without its controller: test 1 fails at once, a short whole run.
boardsim::BoardConfig quick_failure() {
    boardsim::BoardConfig config;
    config.present = false;
    return config;
}

// A front end of the simplest kind: the panel, the map and the core over them.
struct FrontEnd {
    RecordingPanel panel;
    MapModel map;
    StationCore core;

    explicit FrontEnd(StationConfig config,
                      StationCore::Instance instance = StationCore::Instance::Unchecked)
        : core(std::move(config), panel, map, instance) {}

    void Run() {
        core.Context().Connect();
        core.Runs().StartRun();
        ASSERT_TRUE(core.Runs().WaitForWorker(Scaled(60s))) << panel.describe();
    }
};

TEST(StationCore, RecordsEachRunWhereTheConfigurationSays) {
    EmulatedBoard board(quick_failure());
    records::testing::TempStore store;
    StationConfig config;
    config.recordsPath = store.path();
    config.station = records::testing::TempStore::station("line-7");
    FrontEnd front(config);
    ASSERT_NE(front.core.Recorder(), nullptr);
    EXPECT_EQ(front.core.Uploader(), nullptr);  // no line configured
    front.Run();
    front.Run();

    auto db = records::open_store_for_reading(store.path());
    const std::vector<records::RunRow> runs = records::list_runs(*db, {});
    ASSERT_EQ(runs.size(), 2u);
    for (const records::RunRow &run : runs) {
        EXPECT_EQ(run.station, "line-7");
        EXPECT_EQ(run.host, "host-line-7");
    }
}

TEST(StationCore, WithoutAStoreNothingIsRecorded) {
    EmulatedBoard board(quick_failure());
    FrontEnd front(StationConfig{});
    EXPECT_EQ(front.core.Recorder(), nullptr);
    EXPECT_EQ(front.core.Uploader(), nullptr);
    front.Run();
    EXPECT_TRUE(front.panel.waitFor(
        [](const PanelEvent &e) { return e.type == PanelEvent::Type::Append; }));
}

// The uploader is told of each run as it ends: the run is on the line long
// before the uploader would look again unwoken (a minute).
TEST(StationCore, EachRunGoesToTheLineAsItEnds) {
    const std::string missing = records::testing::PgServer::Missing();
    if (!missing.empty())
        GTEST_SKIP() << missing;
    records::testing::PgServer server;
    server.CreateLine("station", "secret", "line");
    EmulatedBoard board(quick_failure());
    records::testing::TempStore store;
    StationConfig config;
    config.recordsPath = store.path();
    config.station = records::testing::TempStore::station();
    config.lineDatabase = server.Url("station", "secret");
    FrontEnd front(config);
    line::Uploader *uploader = front.core.Uploader();
    ASSERT_NE(uploader, nullptr);
    ASSERT_TRUE(uploader->WaitUntilUploaded(Scaled(20s)))
        << uploader->LastError();  // its first look, done

    front.Run();
    EXPECT_TRUE(WaitUntil(
        "the run on the line", [&] { return uploader->Uploaded() == 1; }, 20s,
        [&] {
            return "uploaded " + std::to_string(uploader->Uploaded()) + ", " +
                   uploader->LastError();
        }));
}

// The core owns the workers: going while a run waits for a finger stops the
// run at its next reading cycle and waits for the worker, which touches
// neither the board nor the panel afterwards.
TEST(StationCore, GoingStopsTheRunAndWaitsForItsWorker) {
    boardsim::BoardConfig dead = quick_finger();
    dead.stream.dead_regions = {{10, 12, 20, 25}};  // test 7 never passes
    EmulatedBoard board(dead);
    RecordingPanel panel;
    MapModel map;
    size_t eventsAtEnd = 0;
    {
        StationCore core(StationConfig{}, panel, map, StationCore::Instance::Unchecked);
        ASSERT_EQ(core.Context().Connect(), RESULT_OK);
        core.Runs().StartRun();
        ASSERT_TRUE(panel.waitFor([](const PanelEvent &e) {
            return e.type == PanelEvent::Type::Append && e.text.rfind("7.", 0) == 0;
        }));
    }
    eventsAtEnd = panel.events().size();
    const long cycles =
        board.board().with_stream([](boardsim::DeltaStream &s) { return s.streams(); });
    std::this_thread::sleep_for(Scaled(200ms));
    EXPECT_EQ(panel.events().size(), eventsAtEnd);
    EXPECT_EQ(board.board().with_stream([](boardsim::DeltaStream &s) { return s.streams(); }),
              cycles);
}

TEST(StationCore, ASecondStationIsRefused) {
    records::testing::TempStore runtime;
    chmod(runtime.folder().c_str(), 0700);
    setenv("XDG_RUNTIME_DIR", runtime.folder().c_str(), 1);
    RecordingPanel panel;
    MapModel map;
    StationCore first(StationConfig{}, panel, map);
    EXPECT_EQ(first.Lock(), InstanceLock::Acquired);
    try {
        StationCore second(StationConfig{}, panel, map);
        ADD_FAILURE() << "a second station was assembled";
    } catch (const AnotherStationRuns &refusal) {
        EXPECT_STREQ(refusal.what(), "已经运行了一个程序，禁止同时开启两个相同的程序!");
    }
    // The tests' stations take no lock.
    StationCore unchecked(StationConfig{}, panel, map, StationCore::Instance::Unchecked);
    EXPECT_EQ(unchecked.Lock(), std::nullopt);
}

}  // namespace
}  // namespace quillfen::testing
