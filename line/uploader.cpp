/*
 * Runs a background thread that sends a station's runs to the line database in passes and tries
 * again after failures. Work owns both database connections; the Uploader's methods touch only the
 * Shared state, under its mutex, and its one condition variable carries wakes and stops to the
 * thread and results back to the callers. A clean pass is followed by a wait for a wake or the
 * recheck time, a failed one by a wait that doubles up to a limit. Stop ends the thread, or lets
 * it go on alone with its share of the state when the budget runs out.
 */
#include "line/uploader.h"

#include "line/conninfo.h"
#include "line/line_store.h"
#include "line/upload.h"
#include "records/store.h"

#include <libpq-fe.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>

namespace quillfen::line {

// What the uploader and its thread share; the thread keeps it alive when it
// outlives the uploader (Stop's budget ran out).
struct Uploader::Shared {
    // The members down to startedAt are set before the thread starts and only read afterwards, so
    // they need no lock. The mutex guards those that follow.
    std::string storePath;
    std::string line;
    std::string station;
    std::string where;
    UploaderOptions options;
    std::string startedAt;

    mutable std::mutex mutex;
    std::condition_variable changed;
    bool stop = false;
    // Stays set until wait_for takes it, so a wake during a pass starts another pass as soon as
    // that one succeeds.
    bool woken = false;
    bool finished = false;
    int64_t pending = 0;
    int64_t uploaded = 0;
    int64_t passesBegun = 0;
    int64_t cleanPass = 0;  // the latest pass that left nothing pending
    std::string error;
    PGcancel *cancel = nullptr;  // of the connection in use, under mutex
    // Since when the thread has waited for the line without an answer (a
    // connection, a comparison, a run's upload); nullopt while not waiting.
    std::optional<std::chrono::steady_clock::time_point> waitingSince;
};

Uploader::Uploader(std::string storePath, std::string line, std::string station,
                   UploaderOptions options)
    : shared_(std::make_shared<Shared>()), where_(without_password(line)) {
    // where_ was made from line in the initialiser list, before line is moved from here. The
    // thread starts last, when all that it reads without the lock is in place.
    shared_->storePath = std::move(storePath);
    shared_->station = std::move(station);
    shared_->line = std::move(line);
    shared_->where = where_;
    shared_->options = options;
    shared_->startedAt = records::utc_now();
    thread_ = std::thread(Work, shared_);
}

Uploader::~Uploader() {
    Stop(std::chrono::seconds(2));
}

void Uploader::Wake() {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    shared_->woken = true;
    shared_->changed.notify_all();
}

int64_t Uploader::Pending() const {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    return shared_->pending;
}

std::string Uploader::LastError() const {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    return shared_->error;
}

std::string Uploader::Holdup() const {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    // A recorded error goes before the wait. Otherwise whole seconds are reported, rounded down:
    // 2.7 s gives 2, and under 1 s gives nothing.
    if (!shared_->error.empty() || !shared_->waitingSince)
        return shared_->error;
    const auto waited = std::chrono::duration_cast<std::chrono::seconds>(
        std::chrono::steady_clock::now() - *shared_->waitingSince);
    return waited.count() >= 1 ? no_answer_within(int(waited.count()), shared_->where) : "";
}

int64_t Uploader::Uploaded() const {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    return shared_->uploaded;
}

bool Uploader::WaitUntilUploaded(std::chrono::milliseconds budget) {
    std::unique_lock<std::mutex> lock(shared_->mutex);
    // Only a pass begun after this call counts, since one already running may have listed its runs
    // too early. If pass 4 is running, after is 4, and a clean pass 4 does not end the wait but a
    // clean pass 5 does. A timeout or the thread's end gives false.
    const int64_t after = shared_->passesBegun;
    shared_->woken = true;
    shared_->changed.notify_all();
    return shared_->changed.wait_for(lock, budget, [&] {
        return shared_->finished || shared_->cleanPass > after;
    }) && !shared_->finished;
}

void Uploader::Stop(std::chrono::milliseconds budget) {
    // A second call, such as the destructor's after an explicit Stop, finds no thread and returns.
    if (!thread_.joinable())
        return;
    std::unique_lock<std::mutex> lock(shared_->mutex);
    shared_->stop = true;
    shared_->changed.notify_all();
    // The mutex is held during PQcancel because disconnect clears this pointer and frees the
    // connection under the same mutex; the handle cannot vanish in between.
    if (shared_->cancel != nullptr) {
        char message[256];
        PQcancel(shared_->cancel, message, sizeof message);
    }
    const bool finished =
        shared_->changed.wait_for(lock, budget, [&] { return shared_->finished; });
    lock.unlock();
    if (finished)
        thread_.join();
    else
        thread_.detach();
}

namespace {

// Waits until the deadline, a stop, or (when wakeable) a wake; returns
// whether it was woken.
bool wait_for(std::unique_lock<std::mutex> &lock, std::condition_variable &changed, bool &stop,
              bool &woken, std::chrono::steady_clock::time_point deadline) {
    // The condition is tested before sleeping, so a flag set earlier returns at once. The wake is
    // then used up, or the next wait would not wait at all.
    changed.wait_until(lock, deadline, [&] { return stop || woken; });
    const bool wasWoken = woken;
    woken = false;
    return wasWoken;
}

}  // namespace

void Uploader::Work(std::shared_ptr<Shared> s) {
    using Clock = std::chrono::steady_clock;
    std::unique_ptr<records::Database> local;
    std::unique_ptr<PgConnection> line;
    std::string newest;  // the run marked uploaded last, to find on the line
    std::chrono::milliseconds retry = s->options.firstRetry;
    // Worked out afresh at each use, because the bound by age moves on with the clock.
    auto deadBefore = [&] { return dead_before(s->options.deadAfter, s->startedAt); };
    const std::string &station = s->station;
    auto stopping = [&] {
        std::lock_guard<std::mutex> lock(s->mutex);
        return s->stop;
    };
    auto setPending = [&](int64_t pending) {
        std::lock_guard<std::mutex> lock(s->mutex);
        s->pending = pending;
    };
    // The line answered (or is about to be asked): the wait starts afresh.
    auto waitFromNow = [&](bool waiting) {
        std::lock_guard<std::mutex> lock(s->mutex);
        s->waitingSince = waiting ? std::optional<Clock::time_point>(Clock::now()) : std::nullopt;
    };
    auto disconnect = [&] {
        std::lock_guard<std::mutex> lock(s->mutex);
        // Cleared under the same lock that drops the connection, which owns the handle, so Stop
        // never sees a stale one.
        s->cancel = nullptr;
        line.reset();
    };

    while (!stopping()) {
        int64_t pass;
        {
            std::lock_guard<std::mutex> lock(s->mutex);
            pass = ++s->passesBegun;
        }
        std::string failure;
        try {
            // A station that has recorded nothing yet has nothing to upload
            // (and nothing to report to the operator).
            if (!local && !std::filesystem::exists(s->storePath)) {
                // Counts as a clean pass below, so WaitUntilUploaded succeeds for a station
                // without a store.
                setPending(0);
            } else {
                if (!local)
                    local = records::open_existing_store(s->storePath);
                // Counted before connecting, so Pending is right even when the line cannot be
                // reached.
                setPending(count_to_upload(*local, deadBefore()));
                waitFromNow(true);
                if (!line) {
                    // Connects without the mutex, so the other methods are not held up meanwhile.
                    // If Stop came during the connecting, no handle is published and the keepGoing
                    // checks end the pass.
                    auto connected = open_line_for_writing(s->line);
                    {
                        std::lock_guard<std::mutex> lock(s->mutex);
                        line = std::move(connected);
                        s->cancel = s->stop ? nullptr : line->CancelHandle();
                    }
                    newest = newest_uploaded(*local);
                }
                // The line lost runs this station had sent: compare and
                // send again what it lacks.
                if (!newest.empty() && !line_has_run(*line, newest)) {
                    compare_with_line(*local, *line, [&] { return !stopping(); });
                    newest.clear();
                    setPending(count_to_upload(*local, deadBefore()));
                }
                waitFromNow(true);
                const UploadSummary done = upload_ready_runs(
                    *local, *line, deadBefore(), [&] { return !stopping(); },
                    [&](const UploadSummary &, int64_t remaining) {
                        waitFromNow(true);
                        setPending(remaining);
                    },
                    s->options.drift);
                waitFromNow(false);
                if (!done.lastId.empty())
                    newest = done.lastId;
                {
                    std::lock_guard<std::mutex> lock(s->mutex);
                    s->uploaded += done.uploaded;
                }
                // Counted again because runs may have ended during the upload; any left keep this
                // from being a clean pass.
                const int64_t pending = count_to_upload(*local, deadBefore());
                setPending(pending);
                report_station_state(*local, *line, station, pending);
            }
        } catch (const PgError &error) {
            failure = error.what();
            if (failure.find(s->where) == std::string::npos)
                failure = "line database " + s->where + ": " + failure;
            // An error from the line drops only the line's connection. The local store stays open,
            // so runs can still be counted during the retry wait.
            disconnect();
        } catch (const records::SqliteError &error) {
            failure = "records " + s->storePath + ": " + error.what();
            // The reverse case: the line's connection is kept and the store is opened again in the
            // next pass. An error of neither kind, below, drops both.
            local.reset();
        } catch (const std::exception &error) {
            failure = error.what();
            disconnect();
            local.reset();
        }
        waitFromNow(false);

        std::unique_lock<std::mutex> lock(s->mutex);
        // Tested before the failure is recorded, so a statement cancelled by Stop does not show up
        // as an error.
        if (s->stop)
            break;
        if (failure.empty()) {
            s->error.clear();
            if (s->pending == 0)
                s->cleanPass = pass;
            s->changed.notify_all();
            retry = s->options.firstRetry;
            wait_for(lock, s->changed, s->stop, s->woken, Clock::now() + s->options.recheck);
            continue;
        }
        s->error = one_line(failure);
        s->changed.notify_all();
        // Waits out the retry; runs ending meanwhile are counted, not sent.
        const auto until = Clock::now() + retry;
        // With a first retry of 1 s and a longest of 60 s, the waits are 1, 2, 4, 8, 16, 32 and
        // then 60 s. A clean pass goes back to the first.
        retry = std::min(retry * 2, s->options.longestRetry);
        while (!s->stop && Clock::now() < until) {
            if (!wait_for(lock, s->changed, s->stop, s->woken, until) || s->stop || !local)
                continue;
            // setPending takes the same mutex, which is not recursive, so it must be free here.
            lock.unlock();
            try {
                setPending(count_to_upload(*local, deadBefore()));
            } catch (const std::exception &) {
                local.reset();
            }
            lock.lock();
        }
    }
    // Comes before the lock below because disconnect takes the mutex itself. finished is set last,
    // since Stop joins the thread once it sees it.
    disconnect();
    std::lock_guard<std::mutex> lock(s->mutex);
    s->finished = true;
    s->changed.notify_all();
}

}  // namespace quillfen::line
