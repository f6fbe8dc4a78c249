// The selected runs written out for other programs: CSV (one row per board
// test), JSON (runs with their tests, measurements and report) and JUnit XML
// (one test suite per run, one test case per board test), oldest first.
#pragma once

#include "records/queries.h"

#include <ostream>
#include <string>

namespace quillfen::records {

enum class ExportFormat { Csv, Json, Junit };

// "csv", "json", "junit"; false for anything else.
bool parse_export_format(const std::string &name, ExportFormat *format);

// The CSV header's columns, in order.
extern const char *const CSV_COLUMNS[];

// Stored text is written as valid UTF-8 whatever the store holds: invalid
// bytes, and characters the format cannot carry, become U+FFFD. Times are
// ISO 8601 with their offset from UTC.
void export_runs(SqlSource &db, const RunFilter &filter, ExportFormat format, std::ostream &out);

// The same into a file (created or emptied); throws std::runtime_error
// "cannot write PATH: reason" when it cannot be opened or written.
void export_runs_to_file(SqlSource &db, const RunFilter &filter, ExportFormat format,
                         const std::string &path);

// Stored text as a quoted JSON string: valid UTF-8 (invalid bytes become
// U+FFFD), every control character escaped.
std::string json_string(const std::string &value);

}  // namespace quillfen::records
