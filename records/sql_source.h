// The little the queries need from a database, so the same SQL answers from
// the station's SQLite store and from the line's PostgreSQL database: a
// query with "?" placeholders (numbered from 1), bound, then stepped row by
// row. Write SQL both understand: TRUE rather than 1, COUNT(*) FILTER (WHERE
// ...) rather than SUM of a comparison, CROSS JOIN with the condition in WHERE.
#pragma once

#include "records/schema.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace quillfen::records {

class SqlQuery {
public:
    virtual ~SqlQuery() = default;

    virtual SqlQuery &Bind(int index, int64_t value) = 0;
    SqlQuery &Bind(int index, int value) { return Bind(index, int64_t(value)); }
    virtual SqlQuery &Bind(int index, double value) = 0;
    virtual SqlQuery &Bind(int index, const std::string &value) = 0;
    virtual SqlQuery &Bind(int index, const char *value) = 0;
    virtual SqlQuery &Bind(int index, const std::optional<double> &value) = 0;
    virtual SqlQuery &BindBlob(int index, const void *data, size_t size) = 0;
    virtual SqlQuery &BindNull(int index) = 0;

    // Steps once: true when a row is ready, false when done.
    virtual bool Step() = 0;

    // Columns count from 0. A NULL reads as 0, "" or nullopt.
    virtual bool IsNull(int column) const = 0;
    virtual int64_t Int(int column) const = 0;
    virtual double Real(int column) const = 0;
    virtual std::string Text(int column) const = 0;
    virtual std::optional<double> OptReal(int column) const = 0;
    virtual const void *BlobData(int column) const = 0;
    virtual size_t BlobSize(int column) const = 0;
};

class SqlSource {
public:
    virtual ~SqlSource() = default;
    virtual std::unique_ptr<SqlQuery> Query(const std::string &sql) = 0;
    virtual Dialect dialect() const = 0;
    // Where the records are, for messages: a path, or a connection text
    // without its password.
    virtual std::string Where() const = 0;
};

}  // namespace quillfen::records
