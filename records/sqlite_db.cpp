/*
 * Wraps a SQLite connection, its prepared statements and its transactions so that failures surface
 * as SqliteError and handles are released by destructors. SQL reaches the database through a
 * cached statement, a one-off statement or Exec; values are bound, rows stepped, and the statement
 * reset for its next use. Error text and codes live on the connection and are overwritten by later
 * calls, so they are read right after the failing call. A transaction rolls back when it goes out
 * of scope unless its commit succeeded.
 */
#include "records/sqlite_db.h"

#include <sqlite3.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace quillfen::records {
namespace {

// SQLite's error for code (an extended result code) on db, prefixed with
// what. A full file system becomes SQLITE_FULL whichever call hit it.
SqliteError error_for(sqlite3 *db, int code, const std::string &what, const std::string &detail) {
    // An extended code keeps its primary code in the low byte: SQLITE_IOERR_WRITE, 778, gives 10,
    // SQLITE_IOERR.
    const int primary = code & 0xff;
    if (db != nullptr && (primary == SQLITE_IOERR || primary == SQLITE_FULL)) {
        const int error = sqlite3_system_errno(db);
        // An exhausted quota counts as a full disk too, so full() answers true for both even if
        // SQLite reported a general I/O error.
        if (error == ENOSPC || error == EDQUOT)
            return SqliteError(SQLITE_FULL, what + sqlite3_errstr(SQLITE_FULL) + " (" +
                                                std::strerror(error) + ")");
    }
    return SqliteError(code, what + detail);
}

// Being noreturn lets Step end with this call and no return value.
[[noreturn]] void fail(sqlite3 *db, int code, const std::string &what) {
    throw error_for(db, code, what + ": ",
                    db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(code));
}

// A file URI for path, for the open flags SQLite takes only as URI
// parameters: '%', '?' and '#' escaped; an absolute path after an empty
// authority, so that one starting with "//" is not read as a host.
std::string file_uri(const std::string &path, const char *parameters) {
    std::string uri = path.rfind('/', 0) == 0 ? "file://" : "file:";
    for (const char c : path) {
        if (c == '%' || c == '?' || c == '#') {
            char escaped[4];
            std::snprintf(escaped, sizeof escaped, "%%%02X", unsigned(c));
            uri += escaped;
        } else {
            uri += c;
        }
    }
    return uri + "?" + parameters;
}

// Throws with the connection's extended code, which says more than the primary one, so no other
// call on the connection may come between the failure and this check.
void check(sqlite3 *db, int code, const char *what) {
    if (code != SQLITE_OK)
        fail(db, sqlite3_extended_errcode(db), what);
}

}  // namespace

SqliteError::SqliteError(int code, const std::string &message)
    : std::runtime_error(message), code_(code) {}

bool SqliteError::damaged() const {
    const int primary = code_ & 0xff;
    return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
}

bool SqliteError::full() const {
    return (code_ & 0xff) == SQLITE_FULL;
}

Statement::Statement(sqlite3 *db, const char *sql) : db_(db) {
    // Compiles only the first statement in sql; the null tail pointer means any text after it is
    // ignored. On failure SQLite leaves stmt_ null, so throwing from the constructor leaks
    // nothing.
    check(db_, sqlite3_prepare_v2(db_, sql, -1, &stmt_, nullptr), "prepare");
}

Statement::~Statement() { sqlite3_finalize(stmt_); }

Statement::Statement(Statement &&other) noexcept : db_(other.db_), stmt_(other.stmt_) {
    // Leaves the source with nothing to finalize, since finalizing a null statement does nothing;
    // otherwise both destructors would free the same handle.
    other.stmt_ = nullptr;
}

Statement &Statement::Bind(int index, int64_t value) {
    check(db_, sqlite3_bind_int64(stmt_, index, value), "bind");
    return *this;
}

Statement &Statement::Bind(int index, double value) {
    check(db_, sqlite3_bind_double(stmt_, index, value), "bind");
    return *this;
}

Statement &Statement::Bind(int index, const std::string &value) {
    // SQLITE_TRANSIENT makes SQLite copy the bytes, so a temporary string may be bound and die
    // before the step.
    check(db_, sqlite3_bind_text(stmt_, index, value.data(), int(value.size()), SQLITE_TRANSIENT),
          "bind");
    return *this;
}

Statement &Statement::Bind(int index, const char *value) {
    return value == nullptr ? BindNull(index) : Bind(index, std::string(value));
}

Statement &Statement::Bind(int index, const std::optional<double> &value) {
    return value ? Bind(index, *value) : BindNull(index);
}

Statement &Statement::BindBlob(int index, const void *data, size_t size) {
    // A null data pointer binds NULL whatever the size; an empty blob needs a non-null pointer
    // with size 0.
    check(db_, sqlite3_bind_blob64(stmt_, index, data, size, SQLITE_TRANSIENT), "bind");
    return *this;
}

Statement &Statement::BindNull(int index) {
    check(db_, sqlite3_bind_null(stmt_, index), "bind");
    return *this;
}

bool Statement::Step() {
    const int code = sqlite3_step(stmt_);
    if (code == SQLITE_ROW)
        return true;
    if (code == SQLITE_DONE)
        return false;
    fail(db_, sqlite3_extended_errcode(db_), "step");
}

// Discards any rows. The reset ends the statement's hold on the database and clears its values; if
// a step throws, that is left to the next Cached call.
void Statement::Run() {
    while (Step()) {
    }
    Reset();
}

void Statement::Reset() {
    // The return value is ignored because it only repeats the error of the last step, which Step
    // has already thrown.
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
}

bool Statement::IsNull(int column) const {
    return sqlite3_column_type(stmt_, column) == SQLITE_NULL;
}

int64_t Statement::Int(int column) const { return sqlite3_column_int64(stmt_, column); }

double Statement::Real(int column) const { return sqlite3_column_double(stmt_, column); }

std::string Statement::Text(int column) const {
    // The text is fetched before its length, because fetching may convert the value and change its
    // byte count.
    const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(stmt_, column));
    return text == nullptr ? std::string() : std::string(text, size_t(sqlite3_column_bytes(stmt_, column)));
}

std::optional<double> Statement::OptReal(int column) const {
    if (IsNull(column))
        return std::nullopt;
    return Real(column);
}

// The pointer belongs to SQLite and lasts only until the next step, reset or finalize. It is null
// for an empty blob as well as for NULL.
const void *Statement::BlobData(int column) const { return sqlite3_column_blob(stmt_, column); }

size_t Statement::BlobSize(int column) const { return size_t(sqlite3_column_bytes(stmt_, column)); }

Database::Database(const std::string &path, OpenMode mode) : path_(path) {
    // With NOMUTEX SQLite does not lock the connection itself, so two threads must not use one
    // Database or its statements at the same time.
    int flags = SQLITE_OPEN_NOMUTEX;
    std::string name = path;
    switch (mode) {
    case OpenMode::ReadWrite: flags |= SQLITE_OPEN_READWRITE; break;
    case OpenMode::Create: flags |= SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE; break;
    case OpenMode::ReadOnly: flags |= SQLITE_OPEN_READONLY; break;
    case OpenMode::Immutable:
        // Immutable makes SQLite skip locking and change detection, so the file must not change
        // while it is open.
        flags |= SQLITE_OPEN_READONLY | SQLITE_OPEN_URI;
        name = file_uri(path, "immutable=1");
        break;
    }
    const int code = sqlite3_open_v2(name.c_str(), &db_, flags, nullptr);
    if (code != SQLITE_OK) {
        const int extended = db_ != nullptr ? sqlite3_extended_errcode(db_) : code;
        // A failed open usually still returns a handle holding the error. The exception is built
        // from it before the close, which must happen here because a throwing constructor never
        // reaches the destructor.
        SqliteError error = error_for(db_, extended, "open " + path + ": ",
                                      db_ != nullptr ? sqlite3_errmsg(db_) : sqlite3_errstr(code));
        sqlite3_close(db_);
        db_ = nullptr;
        throw error;
    }
    sqlite3_extended_result_codes(db_, 1);
    sqlite3_busy_timeout(db_, BUSY_TIMEOUT_MS);
}

Database::~Database() {
    cache_.clear();  // finalized before the connection closes
    sqlite3_close_v2(db_);
}

// The key is the exact SQL text, so values belong in placeholders, not in the string. Asking for
// the same text again resets the statement already handed out, even halfway through its rows. The
// reference survives later cache insertions because the statement sits behind a unique_ptr.
Statement &Database::Cached(const std::string &sql) {
    std::unique_ptr<Statement> &statement = cache_[sql];
    if (!statement)
        statement = std::make_unique<Statement>(db_, sql.c_str());
    else
        statement->Reset();
    return *statement;
}

void Database::Exec(const std::string &sql) {
    char *error = nullptr;
    const int code = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error);
    if (code != SQLITE_OK) {
        // The message is copied before SQLite's buffer is freed.
        std::string message = error != nullptr ? error : sqlite3_errstr(code);
        sqlite3_free(error);
        throw error_for(db_, sqlite3_extended_errcode(db_), "", message);
    }
}

// Asks SQLite rather than the open mode, since a write-protected file opened for writing can end
// up read-only.
bool Database::ReadOnly() const {
    return sqlite3_db_readonly(db_, "main") == 1;
}

// Gives 0 both when there is no row and when the value is NULL.
int64_t Database::QueryInt(const std::string &sql) {
    Statement statement = Prepare(sql);
    return statement.Step() ? statement.Int(0) : 0;
}

Transaction::Transaction(Database &db) : db_(db) {
    // IMMEDIATE takes the write lock up front, where the busy timeout can wait for it; a
    // transaction that reads first and writes later may fail at once instead. A read-only
    // connection cannot take that lock, so it uses a plain BEGIN.
    db_.Cached(db_.ReadOnly() ? "BEGIN" : "BEGIN IMMEDIATE").Run();
}

Transaction::~Transaction() {
    if (open_) {
        // SQLite may already have rolled back by itself after a serious error, making ROLLBACK
        // fail, and an exception leaving a destructor would end the program.
        try {
            db_.Exec("ROLLBACK");
        } catch (...) {
        }
    }
}

void Transaction::Commit() {
    db_.Cached("COMMIT").Run();
    // Cleared only after COMMIT succeeds, so a commit that throws still gets rolled back by the
    // destructor.
    open_ = false;
}

}  // namespace quillfen::records
