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
#include "sequence/run_control.h"
#include "sequence/sequence.h"
#include "shell/single_instance.h"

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

constexpr const char *ALREADY_RUNNING = "已经运行了一个程序，禁止同时开启两个相同的程序!";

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
// a scratch store that lives only as long as --json or --junit need it.
class RunRecords {
public:
    explicit RunRecords(const RunOptions &options) {
        const bool exports = !options.jsonPath.empty() || !options.junitPath.empty();
        if (options.noRecords && !exports)
            return;
        if (options.noRecords) {
            char folder[] = "/tmp/quillfen-run-XXXXXX";
            if (mkdtemp(folder) == nullptr)
                return;
            scratch_ = folder;
            path_ = scratch_ + "/records.sqlite";
        } else {
            path_ = records::records_path(options.recordsPath.empty()
                                              ? std::nullopt
                                              : std::optional<std::string>(options.recordsPath));
        }
        observer_ = std::make_unique<records::RecordingObserver>(path_, records::this_station());
        observer_->SetErrorCallback([](const std::string &message) {
            std::fprintf(stderr, "quillfen-run: %s\n", message.c_str());
        });
        if (!options.noRecords)
            observer_->SetAfterRun(&drift_);
        // With a line database configured the runs go there in the
        // background (this process holds the station's instance lock).
        if (!options.noRecords) {
            if (const std::string line = line::line_database(); !line.empty())
                uploader_ = std::make_unique<line::Uploader>(path_, line);
        }
    }
    ~RunRecords() {
        FinishUpload();
        observer_.reset();
        if (!scratch_.empty())
            std::filesystem::remove_all(scratch_);
    }

    records::RecordingObserver *Observer() { return observer_.get(); }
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
    // drops the rest of a run it could not write).
    void NoteRun() {
        if (observer_ && !observer_->CurrentRunId().empty()) {
            ids_.push_back(observer_->CurrentRunId());
            if (observer_->Failing())
                ++unrecorded_;
        }
        if (uploader_)
            uploader_->Wake();
    }
    // How many of this invocation's runs could not be recorded.
    size_t Unrecorded() const { return unrecorded_; }
    // The line telling the drift alarms this invocation's runs raised; empty for none.
    std::string NewAlarms() { return analysis::new_alarms_line(drift_.TakeRaised()); }
    // Gives the upload of this invocation's runs a short moment and says
    // what is left; never holds the exit up for more than about three seconds.
    void FinishUpload() {
        if (!uploader_)
            return;
        if (!ids_.empty() && !uploader_->WaitUntilUploaded(std::chrono::seconds(2)) && uploader_->Pending() > 0) {
            const std::string why = uploader_->Holdup();
            std::fprintf(stderr,
                         "quillfen-run: not yet uploaded to the line: %lld run(s)%s%s; they go "
                         "with the next upload or quillfen-records sync\n",
                         (long long)uploader_->Pending(), why.empty() ? "" : ": ", why.c_str());
        }
        uploader_->Stop(std::chrono::seconds(1));
        uploader_.reset();
    }
    // Writes this invocation's runs in format to path ("-": standard output);
    // false, with a line on stderr saying why, when it could not write them
    // all.
    bool Export(const std::string &path, records::ExportFormat format) {
        if (path.empty())
            return true;
        const std::string shown = path == "-" ? "standard output" : records::printable(path);
        try {
            if (!observer_ || ids_.empty())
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
    analysis::DriftKeeper drift_;  // process control, advanced after each recorded run
    std::unique_ptr<records::RecordingObserver> observer_;
    std::unique_ptr<line::Uploader> uploader_;
    std::vector<std::string> ids_;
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
    if (AcquireInstanceLock(STATION_INSTANCE_NAME) == InstanceLock::AlreadyRunning) {
        std::fprintf(stderr, "%s\n", ALREADY_RUNNING);
        return EXIT_NO_BOARD;
    }

    // Without a bridge on the bus there is nothing to test. A bridge that
    // does not connect is left to test 1, whose report and advice say why.
    RunRecords records(options);
    if (options.requireRecords) {
        std::string why;
        if (!records.Usable(&why)) {
            std::fprintf(stderr, "quillfen-run: the records store cannot be used: %s\n", why.c_str());
            return EXIT_BAD_USAGE;
        }
    }

    StationContext station;
    const ResultCode connected = station.Connect();
    if (connected == RESULT_NO_DEVICE) {
        std::fprintf(stderr, "quillfen-run: no board found: no usable USB bridge is connected\n");
        station.Disconnect();
        connection_release(station.connection);
        return EXIT_NO_BOARD;
    }
    // The map as the window sets it up for the connected controller (the
    // touch and raw-data tests size it themselves when the connect failed).
    MapModel map;
    if (connected == RESULT_OK)
        configure_map(map, station.device->info->matrix_x_size, station.device->info->matrix_y_size);

    // A report on standard output would mix with an export written there.
    const bool exportToStdout = options.jsonPath == "-" || options.junitPath == "-";
    const bool terminal = isatty(STDOUT_FILENO);
    TerminalReport report(stdout, colour_wanted(STDOUT_FILENO), terminal,
                          options.quiet || exportToStdout);
    RunSummary summary;
    int status = EXIT_MAY_SHIP;
    {
        TestSequence sequence(station, report, map);
        sequence.AddRunObserver(&report);
        sequence.AddRunObserver(&summary);
        if (records.Observer() != nullptr)
            sequence.AddRunObserver(records.Observer());
        sequence.SetTouchTimeout(std::chrono::seconds(options.touchTimeoutSeconds));
        RunControl runs(station, report, sequence);
        StopOnSignal stop(runs);

        for (long run = 0; run < options.repeat && !stop.Requested(); ++run) {
            if (records.Observer() != nullptr)
                records.Observer()->SetNextLabel(options.label);
            runs.StartRun();
            while (!runs.WaitForWorker(std::chrono::seconds(1))) {
            }
            records.NoteRun();
            const std::vector<RunResult> results = summary.Runs();
            const int runStatus = results.empty() ? EXIT_STOPPED : exit_status(results.back());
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
        for (const std::string &line : summary_lines(summary.Runs(), records.Unrecorded()))
            report.PrintLine(line);
        // Advisory, after the summary: a drift alarm that began with these runs.
        if (const std::string alarms = records.NewAlarms(); !alarms.empty())
            report.PrintLine(alarms);
    }
    station.Disconnect();
    connection_release(station.connection);

    const bool exported = records.Export(options.jsonPath, records::ExportFormat::Json) &
                          records.Export(options.junitPath, records::ExportFormat::Junit);
    if (options.requireRecords && records.Observer() != nullptr && records.Observer()->Failing())
        return EXIT_BAD_USAGE;
    if (!exported && status == EXIT_MAY_SHIP)
        return EXIT_BAD_USAGE;
    return status;
}
