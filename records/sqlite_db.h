// Small RAII helpers over the SQLite C API: a connection, a prepared
// statement, an immediate transaction. Every failure throws SqliteError with
// SQLite's result code and message, so callers can tell a damaged file
// (SQLITE_CORRUPT, SQLITE_NOTADB) from a full disk or a read-only folder.
// A full file system is always SQLITE_FULL here, also where SQLite itself
// calls it an I/O error (growing the WAL index, truncating).
#pragma once

#include "records/sql_source.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <memory>
#include <string>
#include <unordered_map>

struct sqlite3;
struct sqlite3_stmt;

namespace quillfen::records {

class SqliteError : public std::runtime_error {
public:
    SqliteError(int code, const std::string &message);
    int code() const { return code_; }  // the extended result code
    // True for SQLITE_CORRUPT and SQLITE_NOTADB: the file is damaged.
    bool damaged() const;
    // True for SQLITE_FULL: no room left on the file system (or in the store).
    bool full() const;

private:
    int code_;
};

class Statement : public SqlQuery {
public:
    Statement(sqlite3 *db, const char *sql);
    ~Statement() override;
    Statement(const Statement &) = delete;
    Statement &operator=(const Statement &) = delete;
    Statement(Statement &&other) noexcept;

    // Parameters count from 1, as in SQLite.
    Statement &Bind(int index, int64_t value) override;
    Statement &Bind(int index, int value) { return Bind(index, int64_t(value)); }
    Statement &Bind(int index, double value) override;
    Statement &Bind(int index, const std::string &value) override;
    Statement &Bind(int index, const char *value) override;
    Statement &Bind(int index, const std::optional<double> &value) override;
    Statement &BindBlob(int index, const void *data, size_t size) override;
    Statement &BindNull(int index) override;

    // Steps once: true when a row is ready, false when done.
    bool Step() override;
    // Steps to the end and resets, ready to be bound again.
    void Run();
    void Reset();

    // Columns count from 0.
    bool IsNull(int column) const override;
    int64_t Int(int column) const override;
    double Real(int column) const override;
    std::string Text(int column) const override;
    std::optional<double> OptReal(int column) const override;
    const void *BlobData(int column) const override;
    size_t BlobSize(int column) const override;

private:
    sqlite3 *db_;
    sqlite3_stmt *stmt_ = nullptr;
};

// How a connection opens its file. ReadOnly never writes the store but, in
// WAL mode, needs the -wal and -shm files beside it (made when missing).
// Immutable reads the file alone without locks, ignoring any -wal: only for a
// store nothing writes, such as one on read-only media.
enum class OpenMode { ReadWrite, Create, ReadOnly, Immutable };

class Database : public SqlSource {
public:
    // Opens path. Sets the busy timeout so a writer in another process makes
    // this one wait instead of failing.
    Database(const std::string &path, OpenMode mode);
    // create: OpenMode::Create, else OpenMode::ReadWrite.
    Database(const std::string &path, bool create)
        : Database(path, create ? OpenMode::Create : OpenMode::ReadWrite) {}
    ~Database() override;
    Database(const Database &) = delete;
    Database &operator=(const Database &) = delete;

    void Exec(const std::string &sql);
    Statement Prepare(const std::string &sql) { return Statement(db_, sql.c_str()); }
    std::unique_ptr<SqlQuery> Query(const std::string &sql) override {
        return std::make_unique<Statement>(db_, sql.c_str());
    }
    std::string Where() const override { return path_; }
    Dialect dialect() const override { return Dialect::Sqlite; }
    // A statement prepared once per connection and kept, reset and unbound
    // for this use: for the writes every run repeats.
    Statement &Cached(const std::string &sql);
    int64_t QueryInt(const std::string &sql);
    // True when this connection cannot write the store: opened read-only,
    // or the file or its file system is read-only.
    bool ReadOnly() const;
    sqlite3 *handle() const { return db_; }
    const std::string &path() const { return path_; }

private:
    sqlite3 *db_ = nullptr;
    std::string path_;
    std::unordered_map<std::string, std::unique_ptr<Statement>> cache_;
};

// BEGIN IMMEDIATE: takes the write lock at the start, so a busy store is
// waited for under the busy timeout instead of failing at the first write.
// Rolls back unless committed. On a read-only connection a plain BEGIN: a
// snapshot for reads (and writes to its temporary tables).
class Transaction {
public:
    explicit Transaction(Database &db);
    ~Transaction();
    void Commit();

private:
    Database &db_;
    bool open_ = true;
};

// Busy timeout of every connection, in milliseconds.
constexpr int BUSY_TIMEOUT_MS = 10000;

}  // namespace quillfen::records
