/*
 * Uploads a station's runs to the line's database and reports what was sent, what was there
 * already and what waits. verb_sync settles which database to use, opens the local store, then
 * connects with the signal handlers already in place. It compares the two sides, uploads the ready
 * runs, and prints either a stop report with status 1 or a summary with status 0. The handler and
 * the upload meet in two globals, a stop flag and the handle of the connection to cancel, which
 * StopOnSignal sets up and clears.
 */
#include "line/conninfo.h"
#include "line/line_store.h"
#include "line/upload.h"
#include "records/store.h"
#include "station/station_config.h"
#include "tools/cli_options.h"
#include "tools/verbs.h"

#include <libpq-fe.h>

#include <atomic>
#include <csignal>
#include <cstdio>

namespace quillfen::records::tool {

namespace {
const char *HELP =
    "usage: quillfen-records sync [--records PATH] [--store LINE]\n"
    "                             [--dead-after HOURS]\n"
    "Uploads this station's runs that the line's database does not have: it asks\n"
    "the line which of the station's runs it has and sends the rest, so a line\n"
    "restored from a backup or a new database is filled again. A run goes once it\n"
    "ended, an incomplete one once it is older than --dead-after hours (its\n"
    "process died). A run the line has already is left alone, so sync may run at\n"
    "any time, also while the station uploads. Nothing is deleted here. Ctrl-C\n"
    "stops it between runs (the run being sent is rolled back); a second Ctrl-C\n"
    "at once.\n"
    "  --records PATH     the station's store (default: $QUILLFEN_RECORDS, else\n"
    "                     $XDG_DATA_HOME/quillfen/records.sqlite)\n"
    "  --store LINE       the line's database, a postgresql:// URL or libpq's\n"
    "                     key=value words (default: $QUILLFEN_LINE_DATABASE, else\n"
    "                     [line] database= in quillfen.conf)\n"
    "  --dead-after HOURS incomplete runs this old are dead (default 6)\n";

// Ctrl-C and SIGTERM: the upload stops between runs, and the statement in
// flight is cancelled (PQcancel is safe in a signal handler). The handler
// is reset by the first signal, so a second one ends the program at once.
volatile std::sig_atomic_t stopRequested = 0;
// Null while there is no connection to cancel. Atomic because the handler may read it at any
// moment, between any two steps of the main code.
std::atomic<PGcancel *> inFlight{nullptr};

// The flag is set before the cancel, so by the time the cancelled statement fails in the main
// code, Stopped() is already true and the failure is reported as a stop. The handler prints
// nothing; the message from PQcancel is dropped.
extern "C" void stop_sync(int) {
    stopRequested = 1;
    if (PGcancel *cancel = inFlight.load()) {
        char ignored[256];
        PQcancel(cancel, ignored, sizeof ignored);
    }
}

// Catches the signals while it lives (a connection attempt is not cut
// short: it ends by its connect_timeout). It must end before the connection
// whose statements it cancels.
class StopOnSignal {
public:
    // Clears the flag before installing the handlers; the other way round, a signal arriving in
    // between would be forgotten.
    StopOnSignal() {
        stopRequested = 0;
        struct sigaction action = {};
        action.sa_handler = stop_sync;
        // The reset is per signal: after a SIGINT the next SIGINT gets the default action, while
        // SIGTERM still has this handler.
        action.sa_flags = SA_RESETHAND;
        sigemptyset(&action.sa_mask);
        sigaction(SIGINT, &action, &int_);
        sigaction(SIGTERM, &action, &term_);
    }
    // Puts the former handlers back first and then drops the handle, so stop_sync is no longer
    // installed when the connection closes.
    ~StopOnSignal() {
        sigaction(SIGINT, &int_, nullptr);
        sigaction(SIGTERM, &term_, nullptr);
        inFlight = nullptr;
    }
    // A copy would restore the old handlers a second time, and too early if it died first.
    StopOnSignal(const StopOnSignal &) = delete;
    StopOnSignal &operator=(const StopOnSignal &) = delete;
    // Until this is called a signal just sets the flag, with no statement to cancel.
    void Cancels(line::PgConnection &line) { inFlight = line.CancelHandle(); }
    bool Stopped() const { return stopRequested != 0; }

private:
    struct sigaction int_ = {}, term_ = {};
};

std::string runs(int64_t count) {
    return std::to_string(count) + (count == 1 ? " run" : " runs");
}

}  // namespace

int verb_sync(const Args &argv) {
    // Here --store names the line's database the runs go to, not a store to read.
    VerbArguments common;
    // Empty means not given: line then falls back to the station's configuration below.
    std::string path, line;
    int hours = 6;
    const VerbLine command{
        "sync", HELP, SharedOptions::None,
        {{"--records", true, [&](const std::string &value) { path = value; }},
         {"--store", true, [&](const std::string &value) { line = value; }},
         {"--dead-after", true,
          [&](const std::string &value) { hours = parse_positive("--dead-after", value); }}}};
    if (!parse_verb(command, argv, &common))
        return 0;
    // The station's settings: the line follows its drift with them.
    const StationConfig config = read_station_config();
    if (line.empty()) {
        line = config.lineDatabase;
        if (line.empty())
            throw UsageError(
                "sync: no line database: give --store postgresql://..., set "
                "QUILLFEN_LINE_DATABASE or [line] database= in " +
                config.file);
    }
    // Not echoed: a mistyped connection text may hold a password.
    if (!line::is_connection_text(line))
        throw UsageError("sync: --store wants the line's database, a postgresql:// URL or "
                         "key=value words such as \"host=db dbname=line\"");

    // A read-only store can still be uploaded from, but the runs cannot be marked as uploaded in
    // it; the summary says so.
    auto local = open_existing_store(store_to_read(path), IfReadOnly::OpenForReading);
    // Declared before signals so that it is destroyed after it: locals die in reverse order, and
    // the handler must not hold a cancel handle of a closed connection. It is opened after signals
    // exists, so a Ctrl-C while connecting is noted too.
    std::unique_ptr<line::PgConnection> db;
    StopOnSignal signals;
    db = line::open_line_for_writing(line);
    signals.Cancels(*db);
    // One cutoff for both the upload and the count of runs left, so the two agree on which
    // incomplete runs are dead.
    const std::string deadBefore = line::dead_before(std::chrono::hours(hours), "");
    const auto keepGoing = [&] { return !signals.Stopped(); };
    line::LineComparison compared;
    // Lives outside the try block because the upload's callback copies its progress here. If a
    // PgError ends the upload after 12 runs were reported, the message still says 12; on a normal
    // end the returned summary replaces it.
    line::UploadSummary done;
    std::string failure;
    try {
        // A signal during connecting skips the comparison and leaves its counts at their defaults;
        // the upload then starts with keepGoing already false.
        if (!signals.Stopped())
            compared = line::compare_with_line(*local, *db, keepGoing);
        done = line::upload_ready_runs(*local, *db, deadBefore, keepGoing,
                                 [&](const line::UploadSummary &soFar, int64_t) { done = soFar; },
                                 config.drift);
    } catch (const line::PgError &error) {
        // Just database errors of the line are held back for the report; other exceptions go on to
        // the caller.
        failure = error.what();
    }
    // A stop wins over an error text, so the failure is printed only when no signal came. What is
    // left is counted in the local store, which does not need the line's connection to work.
    if (signals.Stopped() || !failure.empty()) {
        // A signal may also have cancelled a statement: it is a stop then.
        std::fprintf(stderr,
                     "quillfen-records: sync to %s %s after uploading %s; %s left for the next "
                     "sync%s%s\n",
                     db->Where().c_str(), signals.Stopped() ? "stopped" : "interrupted",
                     runs(done.uploaded).c_str(), runs(line::count_to_upload(*local, deadBefore)).c_str(),
                     signals.Stopped() ? "" : ": ", signals.Stopped() ? "" : failure.c_str());
        return 1;
    }

    std::printf("%s -> %s\n", local->path().c_str(), db->Where().c_str());
    std::printf("uploaded %s", runs(done.uploaded).c_str());
    // Adds the runs the comparison found on the line to those the upload met there: 3 and 1 print
    // "4 the line had already". Zero leaves the phrase out.
    if (const int64_t had = compared.lineHad + done.alreadyThere; had != 0)
        std::printf(", %lld the line had already", (long long)had);
    std::printf("\n");
    if (local->ReadOnly())
        std::printf(
            "not marked as uploaded: %s is read-only (the next sync from it offers these "
            "runs again; the line keeps each once)\n",
            local->path().c_str());
    if (compared.lineLacked != 0)
        std::printf("the line lacked %s uploaded before (a restored or new database): sent again\n",
                    runs(compared.lineLacked).c_str());
    // Waiting runs are no failure: the status stays 0, and a later sync can take them once they
    // end or pass the cutoff.
    if (done.waiting != 0)
        std::printf("left for later: %lld incomplete run%s (running, or stopped less than %d "
                    "hours ago)\n",
                    (long long)done.waiting, done.waiting == 1 ? "" : "s", hours);
    else
        std::printf("nothing left to upload\n");
    return 0;
}

}  // namespace quillfen::records::tool
