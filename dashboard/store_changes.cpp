/*
 * Reports store changes by polling, in one of two ways that follow_store picks from the store's
 * text. Each follower owns its connection and keeps it for life, because both the SQLite counter
 * and the PostgreSQL subscription belong to a single connection. Several commits between two calls
 * give one true.
 */
#include "dashboard/store_changes.h"

#include "line/conninfo.h"
#include "line/line_store.h"
#include "line/pg_db.h"
#include "line/upload.h"
#include "records/sqlite_db.h"

#include <libpq-fe.h>

namespace quillfen::dashboard {
namespace {

class SqliteChanges : public StoreChanges {
public:
    // Version() queries db_, so db_ must stay declared before version_: members are initialised in
    // declaration order.
    explicit SqliteChanges(std::unique_ptr<records::SqlSource> db)
        : db_(std::move(db)), version_(Version()) {}

    bool Changed() override {
        const int64_t now = Version();
        const bool changed = now != version_;
        version_ = now;
        return changed;
    }

private:
    int64_t Version() {
        std::unique_ptr<records::SqlQuery> q = db_->Query("PRAGMA data_version");
        return q->Step() ? q->Int(0) : 0;
    }

    std::unique_ptr<records::SqlSource> db_;
    int64_t version_;
};

class LineChanges : public StoreChanges {
public:
    // Subscribes at once, since PostgreSQL delivers only notifications sent after LISTEN takes
    // effect.
    explicit LineChanges(std::unique_ptr<line::PgConnection> db) : db_(std::move(db)) {
        db_->Exec(std::string("LISTEN ") + line::RUNS_CHANNEL);
    }

    bool Changed() override {
        PGconn *conn = db_->handle();
        // Reads what the socket holds without waiting; notifications queue.
        if (!PQconsumeInput(conn))
            throw line::PgError(line::one_line(PQerrorMessage(conn)), "", true);
        bool changed = false;
        // Empties the whole queue, or a leftover would count as a new change next time. The caller
        // owns each note and must free it.
        while (PGnotify *note = PQnotifies(conn)) {
            changed = true;
            PQfreemem(note);
        }
        return changed;
    }

private:
    std::unique_ptr<line::PgConnection> db_;
};

}  // namespace

std::unique_ptr<StoreChanges> follow_store(const std::string &store) {
    if (line::is_connection_text(store))
        return std::make_unique<LineChanges>(line::open_line_for_reading(store));
    return std::make_unique<SqliteChanges>(line::open_source_for_reading(store));
}

}  // namespace quillfen::dashboard
