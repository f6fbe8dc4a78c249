// The station assembled once. Every front end (the window, quillfen-run,
// the tests' station) sits on a StationCore: it reads the configuration,
// hands it over with the panel that shows the report and the map model that
// shows the data, and drives the runs through Runs(). The core owns the rest:
// the station's place on this machine (the single-instance lock), the board
// connection, the test sequence, the run control and its workers, the
// recorder that writes every run to the store, and the uploader that copies
// the runs to the line's database.
//
// Threads. Build and destroy the core on the front end's own thread (the
// window thread); Runs() says which of its calls any thread may make. The
// recorder and the run observers are called on the run's worker.
//
// Closing. The destructor stops the runs and waits for their workers without
// a limit; a front end whose panel calls wait for its own thread makes them
// no-ops and waits for the workers itself first (RunControl).
#pragma once

#include "analysis/drift_keeper.h"
#include "line/uploader.h"
#include "mapview/map_model.h"
#include "records/recording_observer.h"
#include "sequence/operator_panel.h"
#include "sequence/run_control.h"
#include "sequence/sequence.h"
#include "sequence/station_context.h"
#include "station/single_instance.h"
#include "station/station_config.h"

#include <memory>
#include <optional>
#include <stdexcept>

namespace quillfen {

// The refusal a second station shows, word for word.
constexpr const char *ANOTHER_STATION_RUNS_TEXT = "已经运行了一个程序，禁止同时开启两个相同的程序!";

// StationCore's constructor found another station of this user running.
class AnotherStationRuns : public std::runtime_error {
public:
    AnotherStationRuns() : std::runtime_error(ANOTHER_STATION_RUNS_TEXT) {}
};

class StationCore {
public:
    // Whether this core takes the station's place on the machine (the
    // single-instance lock), or stands beside other stations of the same
    // user, as the tests' stations do.
    enum class Instance { OnePerUser, Unchecked };

    // Assembles the station: takes the single-instance lock first (with
    // OnePerUser), then the records (when config.recordsPath is set) and the
    // upload (when config.lineDatabase is set too). Connects nothing: the
    // front end connects when it is ready (Context().Connect()). Throws
    // AnotherStationRuns, having built nothing, when another station of this
    // user holds the lock; a lock that cannot be made at all does not stop
    // the station.
    StationCore(StationConfig config, OperatorPanel &panel, MapModel &map,
                Instance instance = Instance::OnePerUser);
    ~StationCore();
    StationCore(const StationCore &) = delete;
    StationCore &operator=(const StationCore &) = delete;

    const StationConfig &Config() const { return config_; }
    StationContext &Context() { return context_; }
    TestSequence &Sequence() { return sequence_; }
    RunControl &Runs() { return runs_; }
    // Null when the configuration records nothing.
    records::RecordingObserver *Recorder() { return recorder_.get(); }
    // Null without records or without a line's database.
    line::Uploader *Uploader() { return uploader_.get(); }
    // Process control: each node's drift advanced after every recorded run
    // (in the run's own store); null when nothing is recorded.
    analysis::DriftKeeper *Drift() { return recorder_ ? &drift_ : nullptr; }

    // How the single-instance lock was taken; nullopt with Instance::Unchecked.
    // The lock is the process's, as the station's mutex was: once taken it is
    // released only when the process ends, never by the core going.
    std::optional<InstanceLock> Lock() const { return lock_; }

private:
    class UploadAfterEachRun;

    const std::optional<InstanceLock> lock_;  // first: nothing is built for a refused station
    const StationConfig config_;
    StationContext context_;
    TestSequence sequence_;
    analysis::DriftKeeper drift_;
    std::unique_ptr<records::RecordingObserver> recorder_;
    std::unique_ptr<line::Uploader> uploader_;
    std::unique_ptr<UploadAfterEachRun> uploadAfterEachRun_;
    // Last, so that it goes first: its destructor waits for the workers,
    // which use everything above.
    RunControl runs_;
};

}  // namespace quillfen
