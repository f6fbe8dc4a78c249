// The station's background upload to the line's database: its own thread
// pushes each ready run (upload.h) as soon as it is told a run ended (Wake),
// and looks again now and then for incomplete runs that have died. While the
// line cannot be reached it waits, doubling the wait from firstRetry up to
// longestRetry, and then goes on from where it stopped. Nothing here ever
// makes a run, the window or the runner wait for the network.
//
// A line that lost runs (restored from a backup, or a new database) is
// noticed when the run this station marked uploaded last is missing there:
// the station's marks are then compared with the line (compare_with_line)
// and what the line lacks goes again.
//
// For the window: Pending() for its "not yet uploaded: N" indicator,
// LastError() for the one line saying why the line is not reached. Both are
// cheap and safe from any thread.
#pragma once

#include "analysis/drift_store.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

namespace quillfen::line {

struct UploaderOptions {
    std::chrono::milliseconds firstRetry{2000};
    std::chrono::milliseconds longestRetry{std::chrono::minutes(2)};
    // An incomplete run this old is dead; so is one from before the uploader
    // was made (the station holds its instance lock: no other process of it
    // writes this store).
    std::chrono::seconds deadAfter{std::chrono::hours(6)};
    // Looks again this often unwoken.
    std::chrono::milliseconds recheck{std::chrono::minutes(1)};
    // The station's process-control settings, for the line's drift of it.
    analysis::DriftSettings drift;
};

class Uploader {
public:
    // storePath: the station's store; line: the connection text; station:
    // the station's name, whose state goes to the line with its backlog (all
    // as the station's configuration gives them). The thread starts at once.
    Uploader(std::string storePath, std::string line, std::string station,
             UploaderOptions options = {});
    // Stop(2 s) unless stopped already.
    ~Uploader();
    Uploader(const Uploader &) = delete;
    Uploader &operator=(const Uploader &) = delete;

    // A run ended: upload it now (or, while waiting out a retry, count it).
    void Wake();

    // Runs that are ready but not on the line yet; counted at the start and
    // after each change.
    int64_t Pending() const;
    // Why the last attempt failed, on one line ("" while all is well); the
    // line's connection text appears without its password.
    std::string LastError() const;
    // Why runs are still pending, on one line: LastError() when the last
    // attempt failed; else, while the line has kept this uploader waiting
    // for a second or more (a server that took the connection and never
    // answers), "no answer from the line database within N s (where)";
    // else "".
    std::string Holdup() const;
    // Runs this uploader put on the line.
    int64_t Uploaded() const;
    // The line's connection text without its password.
    const std::string &Line() const { return where_; }

    // Wakes the thread and waits up to budget until a pass that began after
    // this call has left nothing pending; false when time ran out first.
    bool WaitUntilUploaded(std::chrono::milliseconds budget);

    // Ends the thread: cancels a statement in flight, waits up to budget for
    // the thread to finish, else lets it finish on its own (a connection
    // attempt ends by its connect_timeout). Never waits longer than budget.
    void Stop(std::chrono::milliseconds budget);

private:
    struct Shared;
    static void Work(std::shared_ptr<Shared> shared);

    std::shared_ptr<Shared> shared_;
    std::string where_;
    std::thread thread_;
};

}  // namespace quillfen::line
