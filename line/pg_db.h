// RAII over libpq for the line's PostgreSQL database: a connection as a
// SqlSource (the queries' "?" become $1, $2, ...; every value is a bound
// parameter, never spliced into the SQL), rows read one at a time in binary,
// and a transaction. Credentials come only from libpq's own means: the
// connection text (a postgresql:// URL or key=value words), ~/.pgpass, a
// service file, PG* variables. Messages name the database without its
// password (conninfo.h).
#pragma once

#include "records/sql_source.h"

#include <stdexcept>
#include <string>

typedef struct pg_conn PGconn;
typedef struct pg_cancel PGcancel;

namespace quillfen::line {

class PgError : public std::runtime_error {
public:
    // message: one line; lost: the connection is gone.
    PgError(const std::string &message, std::string sqlState, bool lost);
    const std::string &sqlState() const { return sqlState_; }
    bool connectionLost() const { return lost_; }

private:
    std::string sqlState_;
    bool lost_;
};

// A libpq message on one line: line breaks folded, "FATAL:" and "ERROR:"
// prefixes dropped.
std::string one_line(const std::string &message);

// What is said when the line's database took the connection and never
// answered: "no answer from the line database within N s (where)".
std::string no_answer_within(int seconds, const std::string &where);

class PgQuery;

class PgConnection : public records::SqlSource {
public:
    // Connects, waiting at most 10 s unless the connection text says
    // otherwise. Throws PgError naming the database (without password).
    explicit PgConnection(const std::string &conninfo);
    ~PgConnection() override;
    PgConnection(const PgConnection &) = delete;
    PgConnection &operator=(const PgConnection &) = delete;

    std::unique_ptr<records::SqlQuery> Query(const std::string &sql) override;
    std::string Where() const override { return where_; }
    records::Dialect dialect() const override { return records::Dialect::Postgres; }

    // Runs SQL without parameters (one or more statements).
    void Exec(const std::string &sql);
    // The first column of the first row as an integer; 0 when there is none.
    int64_t QueryInt(const std::string &sql);

    // A handle another thread may use to cancel the statement in flight
    // (PQcancel); owned by the connection.
    PGcancel *CancelHandle() const { return cancel_; }
    PGconn *handle() const { return conn_; }

private:
    friend class PgQuery;
    // One query reads its rows at a time; a new one ends the one before.
    void Starting(PgQuery *query);
    void Finished(PgQuery *query);
    [[noreturn]] void Throw(const std::string &what) const;

    PGconn *conn_ = nullptr;
    PGcancel *cancel_ = nullptr;
    std::string where_;
    PgQuery *active_ = nullptr;
};

// BEGIN at construction; rolled back unless committed.
class PgTransaction {
public:
    explicit PgTransaction(PgConnection &db);
    ~PgTransaction();
    void Commit();

private:
    PgConnection &db_;
    bool open_ = true;
};

}  // namespace quillfen::line
