// quillfen-run: the station without a window, for fixtures, burn-in racks and
// line scripts. The same seven tests through the same TestSequence; the
// report goes to the terminal and the exit status says how the run ended.
#include "analysis/drift_keeper.h"
#include "line/line_store.h"
#include "line/uploader.h"
#include "mapview/map_setup.h"
#include "records/export.h"
#include "records/output_text.h"
#include "records/recording_observer.h"
#include "records/store.h"
#include "runner/run_options.h"
#include "runner/run_summary.h"
#include "runner/terminal_report.h"
#include "sequence/report_texts.h"
#include "station/station_config.h"
#include "station/station_core.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>

using namespace quillfen;

namespace {

bool colour_wanted(int fd) {
    const char *noColor = std::getenv("NO_COLOR");
    return isatty(fd) && (noColor == nullptr || *noColor == '\0');
}

// Ctrl-C and SIGTERM act as Force stop: the run ends at its next
// interruption point (or test boundary) with the forced-stop notice, and no
// further run starts. A second signal ends the process at once.
class StopOnSignal {
public:
    explicit StopOnSignal(RunControl &runs) : runs_(runs) {
        sigemptyset(&signals_);
        sigaddset(&signals_, SIGINT);
        sigaddset(&signals_, SIGTERM);
        sigaddset(&signals_, SIGUSR1);  // the wake-up at the end
        pthread_sigmask(SIG_BLOCK, &signals_, nullptr);
        thread_ = std::thread([this] { Wait(); });
    }
    ~StopOnSignal() {
        pthread_kill(thread_.native_handle(), SIGUSR1);
        thread_.join();
    }
    bool Requested() const { return requested_; }
    // Waits for the stop's notice to be written, when a stop was requested.
    void WaitForNotice() {
        std::unique_lock<std::mutex> lock(mutex_);
        done_.wait(lock, [this] { return !requested_ || noticed_; });
    }

private:
    void Wait() {
        for (;;) {
            int signal = 0;
            if (sigwait(&signals_, &signal) != 0 || signal == SIGUSR1)
                return;
            if (requested_)
                _exit(EXIT_STOPPED);
            requested_ = true;
            runs_.RequestStop();
            runs_.ForceStop();
            std::lock_guard<std::mutex> lock(mutex_);
            noticed_ = true;
            done_.notify_all();
        }
    }

    RunControl &runs_;
    sigset_t signals_;
    std::atomic<bool> requested_{false};
    std::mutex mutex_;
    std::condition_variable done_;
    bool noticed_ = false;
    std::thread thread_;
};

// Where this invocation keeps its records: the store, or with --no-records
// a scratch store that lives only as long as --json or --junit need it. The
// station core records and uploads; this says where, and writes the results.
class RunRecords {
public:
    // Sets the store (and, with --no-records, no upload) in config.
    RunRecords(const RunOptions &options, StationConfig &config)
        : exports_(!options.jsonPath.empty() || !options.junitPath.empty()) {
        if (options.noRecords)
            config.lineDatabase.clear();
        if (options.noRecords && exports_) {
            char folder[] = "/tmp/quillfen-run-XXXXXX";
            if (mkdtemp(folder) != nullptr) {
                scratch_ = folder;
                path_ = scratch_ + "/records.sqlite";
            }
        } else if (!options.noRecords) {
            path_ = options.recordsPath.empty() ? config.recordsPath : options.recordsPath;
        }
        config.recordsPath = path_;
    }
    // Removes the scratch store; the core that wrote it has gone first.
    ~RunRecords() {
        if (!scratch_.empty())
            std::filesystem::remove_all(scratch_);
    }
    // Takes the recorder and the uploader the core made for this store.
    void Attach(StationCore &core) {
        observer_ = core.Recorder();
        uploader_ = core.Uploader();
        // A scratch store is no station's history: no drift is kept in it.
        drift_ = scratch_.empty() ? core.Drift() : nullptr;
        if (observer_ != nullptr && drift_ == nullptr)
            observer_->SetAfterRun(nullptr);
        if (observer_ != nullptr)
            observer_->SetErrorCallback([](const std::string &message) {
                std::fprintf(stderr, "quillfen-run: %s\n", message.c_str());
            });
    }

    records::RecordingObserver *Observer() { return observer_; }
    // Whether the store opens for writing (for --require-records).
    bool Usable(std::string *why) const {
        try {
            records::OpenNote note;
            records::open_store_for_writing(path_, &note);
            return true;
        } catch (const std::exception &error) {
            *why = path_ + ": " + error.what();
            return false;
        }
    }
    // After each run: whether it was recorded (records::RecordingObserver
    // drops the rest of a run it could not write). The run's id is kept
    // only for --json and --junit.
    void NoteRun() {
        if (observer_ && !observer_->CurrentRunId().empty()) {
            ++runs_;
            if (exports_)
                ids_.push_back(observer_->CurrentRunId());
            if (observer_->Failing())
                ++unrecorded_;
        }
    }
    // How many of this invocation's runs could not be recorded.
    size_t Unrecorded() const { return unrecorded_; }
    // The line telling the drift alarms this invocation's runs raised; empty for none.
    std::string NewAlarms() {
        return drift_ ? analysis::new_alarms_line(drift_->TakeRaised()) : std::string();
    }
    // Gives the upload of this invocation's runs a short moment and says
    // what is left; never holds the exit up for more than about three
    // seconds. Before the core goes.
    void FinishUpload() {
        if (!uploader_)
            return;
        if (runs_ != 0 && !uploader_->WaitUntilUploaded(std::chrono::seconds(2)) && uploader_->Pending() > 0) {
            const std::string why = uploader_->Holdup();
            std::fprintf(stderr,
                         "quillfen-run: not yet uploaded to the line: %lld run(s)%s%s; they go "
                         "with the next upload or quillfen-records sync\n",
                         (long long)uploader_->Pending(), why.empty() ? "" : ": ", why.c_str());
        }
        uploader_->Stop(std::chrono::seconds(1));
        uploader_ = nullptr;
    }
    // Writes this invocation's runs in format to path ("-": standard output);
    // false, with a line on stderr saying why, when it could not write them
    // all.
    bool Export(const std::string &path, records::ExportFormat format) {
        if (path.empty())
            return true;
        const std::string shown = path == "-" ? "standard output" : records::printable(path);
        try {
            if (path_.empty() || ids_.empty())
                throw std::runtime_error("no run was made");
            std::unique_ptr<records::Database> db;
            try {
                db = records::open_store_for_reading(path_);
            } catch (const std::exception &error) {
                throw std::runtime_error(std::string("the runs could not be recorded: ") +
                                         error.what());
            }
            records::RunFilter filter;
            filter.ids = ids_;
            const size_t kept = records::list_runs(*db, filter).size();
            if (path == "-") {
                records::export_runs(*db, filter, format, std::cout);
                if (!std::cout.flush())
                    throw std::runtime_error("the write failed");
            } else {
                records::export_runs_to_file(*db, filter, format, path);
            }
            if (kept == ids_.size())
                return true;
            std::fprintf(stderr,
                         "quillfen-run: %s holds %zu of %zu runs: the others could not be "
                         "recorded\n",
                         shown.c_str(), kept, ids_.size());
        } catch (const std::exception &error) {
            const std::string why = error.what();
            // export_runs_to_file names the file itself.
            if (why.rfind("cannot write ", 0) == 0)
                std::fprintf(stderr, "quillfen-run: %s\n", why.c_str());
            else
                std::fprintf(stderr, "quillfen-run: cannot write %s: %s\n", shown.c_str(),
                             why.c_str());
        }
        return false;
    }

private:
    std::string path_;
    std::string scratch_;
    records::RecordingObserver *observer_ = nullptr;
    line::Uploader *uploader_ = nullptr;
    analysis::DriftKeeper *drift_ = nullptr;  // process control, advanced after each recorded run
    const bool exports_;
    std::vector<std::string> ids_;  // this invocation's runs, for the exports
    size_t runs_ = 0;
    size_t unrecorded_ = 0;
};

}  // namespace

int main(int argc, char **argv) {
    RunOptions options;
    const std::string error = parse_run_options(argc, argv, options);
    if (!error.empty()) {
        std::fprintf(stderr, "quillfen-run: %s (see quillfen-run --help)\n", error.c_str());
        return EXIT_BAD_USAGE;
    }
    if (options.action == RunOptions::Action::Help) {
        std::fputs(RUN_USAGE, stdout);
        return EXIT_MAY_SHIP;
    }
    // A result file that cannot be written is known before the board is tested.
    for (const std::string &path : {options.jsonPath, options.junitPath}) {
        if (const std::string why = output_file_problem(path); !why.empty()) {
            std::fprintf(stderr, "quillfen-run: cannot write %s: %s\n",
                         records::printable(path).c_str(), why.c_str());
            return EXIT_BAD_USAGE;
        }
    }
    StationConfig config = read_station_config();
    RunRecords records(options, config);

    // A report on standard output would mix with an export written there.
    const bool exportToStdout = options.jsonPath == "-" || options.junitPath == "-";
    const bool terminal = isatty(STDOUT_FILENO);
    TerminalReport report(stdout, colour_wanted(STDOUT_FILENO), terminal,
                          options.quiet || exportToStdout);
    RunSummary summary;
    MapModel map;
    std::unique_ptr<StationCore> core;
    try {
        core = std::make_unique<StationCore>(std::move(config), report, map);
    } catch (const AnotherStationRuns &refusal) {
        std::fprintf(stderr, "%s\n", refusal.what());
        return EXIT_NO_BOARD;
    }
    for (const std::string &problem : core->Config().problems)
        std::fprintf(stderr, "quillfen-run: %s\n", problem.c_str());
    records.Attach(*core);
    if (options.requireRecords) {
        std::string why;
        if (!records.Usable(&why)) {
            std::fprintf(stderr, "quillfen-run: the records store cannot be used: %s\n", why.c_str());
            return EXIT_BAD_USAGE;
        }
    }

    // Without a bridge on the bus there is nothing to test. A bridge that
    // does not connect is left to test 1, whose report and advice say why.
    StationContext &station = core->Context();
    const ResultCode connected = station.Connect();
    if (connected == RESULT_NO_DEVICE) {
        std::fprintf(stderr, "quillfen-run: no board found: no usable USB bridge is connected\n");
        return EXIT_NO_BOARD;
    }
    // The map as the window sets it up for the connected controller (the
    // touch and raw-data tests size it themselves when the connect failed).
    if (connected == RESULT_OK)
        configure_map(map, station.Device()->info->matrix_x_size,
                      station.Device()->info->matrix_y_size);

    int status = EXIT_MAY_SHIP;
    {
        TestSequence &sequence = core->Sequence();
        sequence.AddRunObserver(&report);
        sequence.AddRunObserver(&summary);
        sequence.SetTouchTimeout(std::chrono::seconds(options.touchTimeoutSeconds));
        RunControl &runs = core->Runs();
        StopOnSignal stop(runs);

        for (long run = 0; run < options.repeat && !stop.Requested(); ++run) {
            if (records.Observer() != nullptr)
                records.Observer()->SetNextLabel(options.label);
            runs.StartRun();
            while (!runs.WaitForWorker(std::chrono::seconds(1))) {
            }
            records.NoteRun();
            // What the failed test was doing, after its report.
            if (const std::string failure = summary.Count() == 0 ? "" : failure_line(summary.Last());
                !failure.empty())
                std::fprintf(stderr, "quillfen-run: %s\n", records::printable(failure).c_str());
            const int runStatus = summary.Count() == 0 ? EXIT_STOPPED : exit_status(summary.Last());
            if (status == EXIT_MAY_SHIP)
                status = runStatus;
            if (runStatus != EXIT_MAY_SHIP && options.stopOnFail)
                break;
            if (options.repeat > 1 && !options.quiet)
                report.PrintLine("");
        }
        stop.WaitForNotice();
        if (stop.Requested())
            status = EXIT_STOPPED;
        for (const std::string &line : summary_lines(summary, records.Unrecorded()))
            report.PrintLine(line);
        // Advisory, after the summary: a drift alarm that began with these runs.
        if (const std::string alarms = records.NewAlarms(); !alarms.empty())
            report.PrintLine(alarms);
    }
    station.Disconnect();

    const bool exported = records.Export(options.jsonPath, records::ExportFormat::Json) &
                          records.Export(options.junitPath, records::ExportFormat::Junit);
    records.FinishUpload();
    if (options.requireRecords && records.Observer() != nullptr && records.Observer()->Failing())
        return EXIT_BAD_USAGE;
    if (!exported && status == EXIT_MAY_SHIP)
        return EXIT_BAD_USAGE;
    return status;
}
