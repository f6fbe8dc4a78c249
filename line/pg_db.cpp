/*
 * Runs the records' SQL on PostgreSQL through libpq. Query() makes a statement, Bind calls fill
 * its parameters, the first Step() sends it, and each Step() that returns true leaves one binary
 * row for the column readers to decode. A libpq connection carries one command at a time, so
 * active_ names the query still being read, and starting another query or calling Exec() drains
 * that one first. Failures become PgError, with the SQLSTATE where there is one and a flag for a
 * lost connection.
 */
#include "line/pg_db.h"

#include "line/conninfo.h"

#include <libpq-fe.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace quillfen::line {
namespace {

// Type oids of the columns the records read (PostgreSQL's fixed catalogue).
constexpr Oid BOOL_OID = 16, BYTEA_OID = 17, INT8_OID = 20, INT2_OID = 21, INT4_OID = 23,
              FLOAT4_OID = 700, FLOAT8_OID = 701;

// Binary results arrive in network byte order, so the first byte is the highest: 00 00 01 02 gives
// 258. The cast to uint8_t keeps a byte above 0x7F from sign-extending over the bytes before it.
// size is at most 8.
uint64_t big_endian(const char *bytes, int size) {
    uint64_t value = 0;
    for (int i = 0; i < size; ++i)
        value = (value << 8) | uint8_t(bytes[i]);
    return value;
}

// "?" and "?N" outside quotes become "$n" and "$N".
std::string numbered_placeholders(const std::string &sql) {
    std::string out;
    // Counts the bare "?" only; "?N" does not advance it, so "?2 ... ?" becomes "$2 ... $1".
    int next = 0;
    bool quoted = false;
    for (size_t i = 0; i < sql.size(); ++i) {
        const char c = sql[i];
        // A doubled quote inside a literal flips this twice and so leaves it as it was.
        if (c == '\'')
            quoted = !quoted;
        if (c != '?' || quoted) {
            out += c;
            continue;
        }
        out += '$';
        if (i + 1 < sql.size() && sql[i + 1] >= '0' && sql[i + 1] <= '9')
            continue;  // "?N": its digits follow
        out += std::to_string(++next);
    }
    return out;
}

std::string error_of(const PGresult *result) {
    const char *state = PQresultErrorField(result, PG_DIAG_SQLSTATE);
    // Errors that libpq raises itself carry no SQLSTATE; they give the empty string.
    return state != nullptr ? state : "";
}

// The time libpq gave each connection attempt: connect_timeout in whole
// seconds, where libpq takes 1 for 2 (0: no limit).
int connect_timeout_seconds(PGconn *conn) {
    int seconds = 0;
    // These are the options the connection really used, so a connect_timeout in the connection
    // text shows here instead of our default.
    PQconninfoOption *options = PQconninfo(conn);
    for (const PQconninfoOption *o = options; o != nullptr && o->keyword != nullptr; ++o)
        if (o->val != nullptr && std::strcmp(o->keyword, "connect_timeout") == 0)
            seconds = std::atoi(o->val);
    PQconninfoFree(options);
    return seconds == 1 ? 2 : seconds;
}

// True when libpq's connection failure is a time-out at every address it tried.
bool every_line_timed_out(const std::string &message) {
    // Stays false for an empty message, which therefore does not pass as a time-out.
    bool any = false;
    size_t start = 0;
    while (start < message.size()) {
        size_t end = message.find('\n', start);
        if (end == std::string::npos)
            end = message.size();
        const std::string line = message.substr(start, end - start);
        const std::string tail = "timeout expired";
        // One address that failed otherwise, say by refusing, makes the whole failure a different
        // one. The size test comes first because the subtraction would wrap on a line shorter than
        // the tail.
        if (!line.empty() && (line.size() < tail.size() ||
                              line.compare(line.size() - tail.size(), tail.size(), tail) != 0))
            return false;
        any = any || !line.empty();
        start = end + 1;
    }
    return any;
}

}  // namespace

std::string no_answer_within(int seconds, const std::string &where) {
    return "no answer from the line database within " + std::to_string(seconds) + " s (" + where +
           ")";
}

PgError::PgError(const std::string &message, std::string sqlState, bool lost)
    : std::runtime_error(message), sqlState_(std::move(sqlState)), lost_(lost) {}

// Joins the lines that are not blank with "; ", trimmed and without their severity words: "ERROR:
// a\nDETAIL:  b\n" becomes "a; b".
std::string one_line(const std::string &message) {
    std::string out;
    size_t start = 0;
    while (start < message.size()) {
        size_t end = message.find('\n', start);
        if (end == std::string::npos)
            end = message.size();
        std::string line = message.substr(start, end - start);
        // Searched for in the whole line, not just at its start, since libpq puts its own words
        // about the connection before the server's "FATAL:  ".
        for (const char *prefix : {"FATAL:  ", "ERROR:  ", "DETAIL:  "})
            for (size_t at; (at = line.find(prefix)) != std::string::npos;)
                line.erase(at, std::strlen(prefix));
        while (!line.empty() && (line.back() == ' ' || line.back() == '\r' || line.back() == '\t'))
            line.pop_back();
        // find_first_not_of gives npos on an empty line; min turns that into an erase of nothing.
        line.erase(0, std::min(line.size(), line.find_first_not_of(" \t")));
        if (!line.empty())
            out += (out.empty() ? "" : "; ") + line;
        start = end + 1;
    }
    return out;
}

// A query's rows come one at a time (libpq's single-row mode), so reading
// every frame of the line never holds more than one in memory.
class PgQuery : public records::SqlQuery {
public:
    PgQuery(PgConnection &db, const std::string &sql) : db_(db), sql_(numbered_placeholders(sql)) {}
    ~PgQuery() override {
        Abandon();
        PQclear(row_);
    }

    // Numbers travel as text and no parameter types are sent, so the server infers each type from
    // where the placeholder stands.
    PgQuery &Bind(int index, int64_t value) override {
        return Set(index, std::to_string(value), 0);
    }
    PgQuery &Bind(int index, double value) override {
        if (std::isnan(value))
            return Set(index, "NaN", 0);
        if (std::isinf(value))
            return Set(index, value > 0 ? "Infinity" : "-Infinity", 0);
        char text[32];
        // 17 significant digits bring any finite double back bit for bit.
        std::snprintf(text, sizeof text, "%.17g", value);
        return Set(index, text, 0);
    }
    PgQuery &Bind(int index, const std::string &value) override { return Set(index, value, 0); }
    PgQuery &Bind(int index, const char *value) override { return Set(index, value, 0); }
    PgQuery &Bind(int index, const std::optional<double> &value) override {
        return value ? Bind(index, *value) : BindNull(index);
    }
    // Sent in binary format, so the bytes need no escaping and may include zeros.
    PgQuery &BindBlob(int index, const void *data, size_t size) override {
        return Set(index, std::string(static_cast<const char *>(data), size), 1);
    }
    PgQuery &BindNull(int index) override {
        Slot(index);
        null_[size_t(index - 1)] = true;
        return *this;
    }

    bool Step() override {
        if (!started_) {
            // Must come before sending: libpq refuses a new command while another query's results
            // are unread.
            db_.Starting(this);
            started_ = true;
            std::vector<const char *> values(values_.size());
            std::vector<int> lengths(values_.size());
            for (size_t i = 0; i < values_.size(); ++i) {
                // These pointers lead into values_, which can no longer change because Slot()
                // refuses to bind once started_ is set. A null pointer is libpq's way to pass SQL
                // NULL.
                values[i] = null_[i] ? nullptr : values_[i].data();
                lengths[i] = int(values_[i].size());
            }
            // The final 1 asks for binary results, which Int() and Real() rely on. Single-row mode
            // can only be chosen right after sending, before the first PQgetResult.
            if (!PQsendQueryParams(db_.conn_, sql_.c_str(), int(values.size()), nullptr,
                                   values.data(), lengths.data(), formats_.data(), 1) ||
                !PQsetSingleRowMode(db_.conn_)) {
                done_ = true;
                db_.Finished(this);
                db_.Throw("query");
            }
        }
        // Frees the previous row, so a pointer from BlobData() ends with the next Step().
        PQclear(row_);
        row_ = nullptr;
        // Single-row mode gives one result per row, then an empty PGRES_TUPLES_OK, then null. Only
        // the null frees the connection for the next command. Once done_ is set, further calls
        // just return false.
        while (!done_) {
            PGresult *result = PQgetResult(db_.conn_);
            if (result == nullptr) {
                done_ = true;
                db_.Finished(this);
                break;
            }
            const ExecStatusType status = PQresultStatus(result);
            if (status == PGRES_SINGLE_TUPLE) {
                row_ = result;
                return true;
            }
            if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK) {
                // Message and state are copied before PQclear frees them. An error can also come
                // after rows were already delivered, so a caller must not take the rows as
                // complete until Step() has returned false.
                const std::string message = one_line(PQresultErrorMessage(result));
                const std::string state = error_of(result);
                PQclear(result);
                Abandon();
                throw PgError(message, state, PQstatus(db_.conn_) == CONNECTION_BAD);
            }
            PQclear(result);
        }
        return false;
    }

    // Reads and drops what is left of the answer, freeing the connection.
    void Abandon() {
        if (!started_ || done_)
            return;
        // The rest is received and dropped, which takes time on a large answer. The current row
        // stays readable, but the next Step() returns false as at a normal end, so read a query to
        // its end before starting another on the same connection.
        while (PGresult *result = PQgetResult(db_.conn_))
            PQclear(result);
        done_ = true;
        db_.Finished(this);
    }

    bool IsNull(int column) const override { return PQgetisnull(row_, 0, column) != 0; }
    int64_t Int(int column) const override {
        if (IsNull(column))
            return 0;
        const char *bytes = PQgetvalue(row_, 0, column);
        switch (PQftype(row_, column)) {
        case BOOL_OID: return bytes[0] != 0;
        // The narrowing cast restores the sign: FF FE is 65534 as read and -2 as int16_t.
        case INT2_OID: return int16_t(big_endian(bytes, 2));
        case INT4_OID: return int32_t(big_endian(bytes, 4));
        case INT8_OID: return int64_t(big_endian(bytes, 8));
        // Real() sends only the types handled above back to Int(), so the two cannot call each
        // other forever.
        default: return int64_t(Real(column));
        }
    }
    double Real(int column) const override {
        if (IsNull(column))
            return 0;
        const char *bytes = PQgetvalue(row_, 0, column);
        switch (PQftype(row_, column)) {
        case FLOAT8_OID: {
            const uint64_t bits = big_endian(bytes, 8);
            double value;
            std::memcpy(&value, &bits, sizeof value);
            return value;
        }
        case FLOAT4_OID: {
            const uint32_t bits = uint32_t(big_endian(bytes, 4));
            float value;
            std::memcpy(&value, &bits, sizeof value);
            return value;
        }
        case BOOL_OID:
        case INT2_OID:
        case INT4_OID:
        case INT8_OID: return double(Int(column));
        default:
            // PostgreSQL's numeric ends here too, and SUM over a bigint column yields numeric, so
            // such SQL needs a cast.
            throw PgError("column " + std::string(PQfname(row_, column)) +
                              " has a type the records do not read",
                          "", false);
        }
    }
    std::string Text(int column) const override {
        if (IsNull(column))
            return "";
        const Oid type = PQftype(row_, column);
        if (type == INT2_OID || type == INT4_OID || type == INT8_OID)
            return std::to_string(Int(column));
        // Text and bytea are the same bytes in binary format, and the explicit length keeps
        // embedded zeros. Other types, such as floats, would come out as raw bytes.
        return std::string(PQgetvalue(row_, 0, column), size_t(PQgetlength(row_, 0, column)));
    }
    std::optional<double> OptReal(int column) const override {
        if (IsNull(column))
            return std::nullopt;
        return Real(column);
    }
    const void *BlobData(int column) const override { return PQgetvalue(row_, 0, column); }
    size_t BlobSize(int column) const override {
        return IsNull(column) ? 0 : size_t(PQgetlength(row_, 0, column));
    }

private:
    // Indexes start at 1. Places skipped over start as NULL: binding 3 first leaves 1 and 2 NULL
    // until they are bound.
    void Slot(int index) {
        if (started_)
            throw PgError("a query is bound again after it ran", "", false);
        const size_t n = size_t(index);
        if (values_.size() < n) {
            values_.resize(n);
            null_.resize(n, true);
            formats_.resize(n, 0);
        }
    }
    PgQuery &Set(int index, std::string value, int format) {
        Slot(index);
        values_[size_t(index - 1)] = std::move(value);
        null_[size_t(index - 1)] = false;
        formats_[size_t(index - 1)] = format;
        return *this;
    }

    PgConnection &db_;
    const std::string sql_;
    std::vector<std::string> values_;
    std::vector<bool> null_;
    std::vector<int> formats_;  // 0 text, 1 binary (bytes)
    // Owned here; replaced by Step() and freed by the destructor.
    PGresult *row_ = nullptr;
    bool started_ = false;
    bool done_ = false;
};

PgConnection::PgConnection(const std::string &conninfo) : where_(without_password(conninfo)) {
    // Our defaults first; what the connection text says wins. Keepalives
    // and the TCP timeout notice a server that vanished mid-statement.
    const char *keys[] = {
        "connect_timeout",  "application_name", "keepalives_idle", "keepalives_interval",
        "keepalives_count", "tcp_user_timeout", "dbname",          nullptr};
    // An idle connection is probed after 30 s and then every 10 s, 3 times, so a vanished server
    // shows after about 60 s, in step with tcp_user_timeout's 60000 ms.
    const char *values[] = {"10", "quillfen", "30", "10", "3", "60000", conninfo.c_str(), nullptr};
    // The 1 makes libpq expand dbname as a whole connection text. Later keywords override earlier
    // ones, so dbname must stay last.
    conn_ = PQconnectdbParams(keys, values, 1);
    if (conn_ == nullptr)
        throw PgError("line database " + where_ + ": out of memory", "", true);
    if (PQstatus(conn_) != CONNECTION_OK) {
        // Both are read before PQfinish frees the connection. It has to be finished here, since
        // the destructor does not run when a constructor throws.
        const std::string libpq = PQerrorMessage(conn_);
        const int seconds = connect_timeout_seconds(conn_);
        PQfinish(conn_);
        conn_ = nullptr;
        if (every_line_timed_out(libpq))
            throw PgError(no_answer_within(seconds, where_), "", true);
        throw PgError("line database " + where_ + ": " + without_secrets(one_line(libpq), conninfo),
                      "", true);
    }
    // Server notices (NOTICE, WARNING) are not the station's to print.
    PQsetNoticeProcessor(
        conn_, [](void *, const char *) {}, nullptr);
    cancel_ = PQgetCancel(conn_);
}

PgConnection::~PgConnection() {
    // Marks the query as done, so that its own destructor, if it runs later, does not read from a
    // freed connection.
    if (active_ != nullptr)
        active_->Abandon();
    PQfreeCancel(cancel_);
    PQfinish(conn_);
}

// Sends nothing yet. The query keeps a reference to this connection and must not be stepped after
// it is gone.
std::unique_ptr<records::SqlQuery> PgConnection::Query(const std::string &sql) {
    return std::make_unique<PgQuery>(*this, sql);
}

void PgConnection::Starting(PgQuery *query) {
    if (active_ != nullptr && active_ != query)
        active_->Abandon();
    active_ = query;
}

void PgConnection::Finished(PgQuery *query) {
    if (active_ == query)
        active_ = nullptr;
}

void PgConnection::Throw(const std::string &what) const {
    throw PgError("line database " + where_ + ": " + what + ": " + one_line(PQerrorMessage(conn_)),
                  "", PQstatus(conn_) == CONNECTION_BAD);
}

void PgConnection::Exec(const std::string &sql) {
    // PQexec would discard pending results by itself, but the query would not learn that its
    // answer is gone.
    if (active_ != nullptr)
        active_->Abandon();
    PGresult *result = PQexec(conn_, sql.c_str());
    const ExecStatusType status = PQresultStatus(result);
    // A null result, as when memory runs out, has the status PGRES_FATAL_ERROR and so throws here
    // as well. Rows are accepted and dropped.
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
        const std::string message = one_line(PQresultErrorMessage(result));
        const std::string state = error_of(result);
        PQclear(result);
        throw PgError(message, state, PQstatus(conn_) == CONNECTION_BAD);
    }
    PQclear(result);
}

int64_t PgConnection::QueryInt(const std::string &sql) {
    std::unique_ptr<records::SqlQuery> query = Query(sql);
    // No row and NULL both give 0, so a caller that must tell them apart needs another query.
    const int64_t value = query->Step() ? query->Int(0) : 0;
    // Reading on to the end frees the connection and lets an error that follows the first row be
    // thrown.
    while (query->Step()) {
    }
    return value;
}

PgTransaction::PgTransaction(PgConnection &db) : db_(db) {
    db_.Exec("BEGIN");
}

PgTransaction::~PgTransaction() {
    if (!open_)
        return;
    // A destructor must not throw, least of all while another exception is unwinding the stack.
    try {
        db_.Exec("ROLLBACK");
    } catch (const PgError &) {
        // A lost connection has rolled back already.
    }
}

void PgTransaction::Commit() {
    db_.Exec("COMMIT");
    // Reached only when COMMIT raised no error; otherwise the destructor still sends ROLLBACK.
    open_ = false;
}

}  // namespace quillfen::line
