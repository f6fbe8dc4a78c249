/*
 * Streams the selected runs as CSV, JSON or JUnit XML. export_runs lists the matching runs, turns
 * the list around and loads their details in batches, handing each run to the writer of the chosen
 * format; what stands before the first run and after the last it writes itself. The writers only
 * append to the stream, so the order of calls is the order in the output. Stored text passes
 * through csv_field, json_string or xml on its way out, while numbers and flags go straight to the
 * stream. export_runs_to_file puts a file behind the stream and turns its failures into
 * exceptions.
 */
#include "records/export.h"

#include "access/result.h"
#include "records/output_text.h"
#include "records/time_text.h"
#include "sequence/run_outcome.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <stdexcept>

namespace quillfen::records {
namespace {

// Takes off the whole run of line ends, not just one, so "Fail\r\n\n" becomes "Fail". A text of
// nothing but line ends becomes empty, which write_junit treats as having no text.
std::string trim_line_ends(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    return text;
}

// The separator goes in only once text holds something, so leading empty lines vanish while later
// ones count: "", "a", "", "b" joined by "\n" gives "a\n\nb".
std::string join(const std::vector<std::string> &lines, const char *separator) {
    std::string text;
    for (const std::string &line : lines)
        text += (text.empty() ? "" : separator) + line;
    return text;
}

// Fifteen significant digits keep 0.1 as 0.1, where seventeen would show its binary tail. The
// longest result, with sign, point and exponent, fits well within the 32 bytes.
std::string number(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.15g", value);
    return text;
}

// Stored text as an export's text: valid UTF-8, and each character the
// format cannot carry (keep() false) replaced by U+FFFD.
template <typename Keep>
std::string exportable(const std::string &value, Keep keep) {
    std::string out;
    out.reserve(value.size());
    // INVALID_BYTE is tested before keep, so keep only judges decoded characters. Kept ones are
    // copied as their own bytes, not encoded anew.
    for_each_character(value, [&](char32_t c, std::string_view bytes) {
        out += c != INVALID_BYTE && keep(c) ? bytes : std::string_view(REPLACEMENT_CHARACTER);
    });
    return out;
}

// Quoted fields carry line breaks and tabs; other control characters would
// reach whoever looks at the file.
std::string csv_field(const std::string &value) {
    const std::string text = exportable(
        value, [](char32_t c) { return !is_control(c) || c == '\t' || c == '\r' || c == '\n'; });
    // A tab alone does not call for quotes; a comma, a quote or a line break does. Quotes inside
    // are doubled, so a"b,c becomes "a""b,c".
    if (text.find_first_of(",\"\r\n") == std::string::npos)
        return text;
    std::string quoted = "\"";
    for (char c : text)
        quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    return quoted + "\"";
}

// XML 1.0 allows no C0 control but tab, line feed and carriage return, and
// neither U+FFFE nor U+FFFF.
bool xml_char(char32_t c) {
    return (c >= 0x20 && c != 0xfffe && c != 0xffff) || c == '\t' || c == '\n' || c == '\r';
}

// Text and attribute values alike; line breaks and tabs as references, so
// attributes keep them too.
std::string xml(const std::string &value) {
    std::string out;
    // Going byte by byte is enough, because every byte of a multi-byte UTF-8 character is 0x80 or
    // above and cannot match one of the ASCII cases.
    for (unsigned char c : exportable(value, xml_char)) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\r': break;  // XML readers fold "\r\n" to "\n" anyway
        case '\n': out += "&#10;"; break;
        case '\t': out += "&#9;"; break;
        default: out += char(c);
        }
    }
    return out;
}

// JUnit times are in seconds: 1500000 becomes 1.5.
std::string seconds(int64_t micros) { return number(double(micros) / 1e6); }

// A test case's element by its recorded outcome; a name this build does not
// know is an error, never a silent pass.
JunitElement element_of(const TestRow &test) {
    const std::optional<TestOutcome> outcome = outcome_from_name(test.outcome);
    return outcome ? junit_element(*outcome) : JunitElement::Error;
}

// JUnit timestamps in whole seconds, with the zone: "2024-05-01T08:30:00+00:00".
std::string junit_time(const std::string &stored) {
    std::time_t at;
    // Text that does not parse as a time goes out as stored, so one odd row does not stop the
    // export.
    if (!parse_stored_time(stored, &at))
        return stored;
    // The first 19 characters end with the seconds, so cutting there drops any fraction before the
    // offset is added.
    return iso_time_with_offset(stored.substr(0, 19));
}

void write_csv_header(std::ostream &out) {
    for (size_t i = 0; CSV_COLUMNS[i] != nullptr; ++i)
        out << (i ? "," : "") << CSV_COLUMNS[i];
    out << "\r\n";
}

// Each test becomes a row that repeats the run's fields, so a row can be read or filtered on its
// own.
void write_csv(const RunDetail &d, std::ostream &out) {
    {
        const RunRow &r = d.run;
        // These values must keep the order of CSV_COLUMNS, from run_id to bridge_serial. An end
        // test of 0 leaves its cell empty.
        const std::string runFields =
            csv_field(r.id) + "," + csv_field(iso_time_with_offset(r.startedAt)) + "," +
            csv_field(iso_time_with_offset(r.finishedAt)) + "," + csv_field(r.station) + "," +
            csv_field(r.host) + "," + csv_field(r.softwareVersion) + "," + csv_field(r.label) +
            "," + csv_field(r.verdict) + "," + (r.endTest ? std::to_string(r.endTest) : "") + "," +
            csv_field(r.board.usbPath) + "," + csv_field(r.board.serial);
        // A run without tests still gets a row: eleven run fields and eight commas fill the
        // header's nineteen columns, with the test columns empty.
        if (d.tests.empty())
            out << runFields << ",,,,,,,,\r\n";
        // Durations are held in microseconds and written in milliseconds, 1500 as 1.5. The advice
        // lines share one cell, parted by line feeds, which csv_field then quotes.
        for (const TestRow &t : d.tests)
            out << runFields << "," << t.number << "," << csv_field(t.outcome) << ","
                << t.resultCode << "," << number(double(t.durationUs) / 1000) << ","
                << csv_field(join(t.advice, "\n")) << "," << t.rangeFlags << "," << int(t.mismatch)
                << "," << csv_field(t.context) << "\r\n";
    }
}

void write_json(const RunDetail &d, bool firstRun, std::ostream &out) {
    {
        const RunRow &r = d.run;
        const BoardIdentity &b = r.board;
        // The comma goes before a run instead of after it, as the writer cannot tell whether
        // another follows. Empty finish times and labels and an end test of 0 become null.
        out << (firstRun ? "\n" : ",\n") << "  {\"id\": " << json_string(r.id)
            << ", \"station\": " << json_string(r.station) << ", \"host\": " << json_string(r.host)
            << ", \"software_version\": " << json_string(r.softwareVersion)
            << ", \"started_at\": " << json_string(iso_time_with_offset(r.startedAt))
            << ", \"finished_at\": "
            << (r.finishedAt.empty() ? "null" : json_string(iso_time_with_offset(r.finishedAt)))
            << ", \"verdict\": " << json_string(r.verdict)
            << ", \"end_test\": " << (r.endTest ? std::to_string(r.endTest) : "null")
            << ", \"label\": " << (r.label.empty() ? "null" : json_string(r.label))
            << ",\n   \"board\": {\"connected\": " << (b.connected ? "true" : "false")
            << ", \"usb_path\": " << json_string(b.usbPath)
            << ", \"bridge_serial\": " << json_string(b.serial) << ", \"family\": " << int(b.family)
            << ", \"variant\": " << int(b.variant) << ", \"version\": " << int(b.version)
            << ", \"build\": " << int(b.build) << ", \"matrix_x\": " << int(b.matrixX)
            << ", \"matrix_y\": " << int(b.matrixY) << ", \"info_checksum\": " << b.infoChecksum
            << "},\n   \"tests\": [";
        bool firstTest = true;
        for (const TestRow &t : d.tests) {
            out << (firstTest ? "\n" : ",\n") << "    {\"number\": " << t.number
                << ", \"outcome\": " << json_string(t.outcome)
                << ", \"result_code\": " << t.resultCode << ", \"range_flags\": " << t.rangeFlags
                << ", \"mismatch\": " << (t.mismatch ? "true" : "false")
                << ", \"context\": " << (t.context.empty() ? "null" : json_string(t.context))
                << ", \"duration_us\": " << t.durationUs << ", \"advice\": [";
            for (size_t i = 0; i < t.advice.size(); ++i)
                out << (i ? ", " : "") << json_string(t.advice[i]);
            out << "], \"measurements\": [";
            for (size_t i = 0; i < t.measurements.size(); ++i) {
                // A missing limit is written as null, since a 0 would read as a real limit.
                const Measurement &m = t.measurements[i];
                out << (i ? ", " : "") << "{\"name\": " << json_string(m.name)
                    << ", \"value\": " << number(m.value) << ", \"unit\": " << json_string(m.unit)
                    << ", \"low\": " << (m.low ? number(*m.low) : "null")
                    << ", \"high\": " << (m.high ? number(*m.high) : "null") << "}";
            }
            out << "]}";
            firstTest = false;
        }
        // The closing bracket gets its own line only if tests were written; an empty list stays
        // "[]".
        out << (d.tests.empty() ? "" : "\n   ") << "],\n   \"report\": "
            << json_string(report_text(d)) << "}";
    }
}

// The tests are gone through twice, because the suite's opening tag carries totals that must be
// known before the first case is written. Both passes ask element_of, so the totals agree with the
// elements below them.
void write_junit(const RunDetail &d, std::ostream &out) {
    {
        const RunRow &r = d.run;
        size_t f = 0, e = 0, s = 0;
        int64_t micros = 0;
        for (const TestRow &t : d.tests) {
            const JunitElement element = element_of(t);
            // Each comparison adds 1 or 0. A test with no element raises none of the three counts,
            // but its time is still added.
            f += element == JunitElement::Failure;
            e += element == JunitElement::Error;
            s += element == JunitElement::Skipped;
            micros += t.durationUs;
        }
        // The id follows the label because several runs can carry the same label, and the suites
        // would otherwise share a name.
        const std::string name = r.label.empty() ? r.id : r.label + " " + r.id;
        out << "  <testsuite name=\"" << xml(name) << "\" id=\"" << xml(r.id) << "\" tests=\""
            << d.tests.size() << "\" failures=\"" << f << "\" errors=\"" << e << "\" skipped=\""
            << s << "\" time=\"" << seconds(micros) << "\" timestamp=\""
            << xml(junit_time(r.startedAt)) << "\" hostname=\"" << xml(r.host)
            << "\">\n    <properties>\n";
        const std::pair<const char *, std::string> properties[] = {
            {"run_id", r.id},          {"verdict", r.verdict},       {"station", r.station},
            {"label", r.label},        {"bridge_serial", r.board.serial},
            {"usb_path", r.board.usbPath}, {"software_version", r.softwareVersion}};
        for (const auto &[key, value] : properties)
            out << "      <property name=\"" << key << "\" value=\"" << xml(value) << "\"/>\n";
        out << "    </properties>\n";
        for (const TestRow &t : d.tests) {
            // The heading from the report names the case; without one the number stands in, as in
            // "test 7", so that no case is nameless.
            std::string caseName = trim_line_ends(test_text(d, t.number, TextKind::Heading));
            if (caseName.empty())
                caseName = "test " + std::to_string(t.number);
            out << "    <testcase classname=\"quillfen." << xml(r.station) << "\" name=\""
                << xml(caseName) << "\" time=\"" << seconds(t.durationUs) << "\"";
            // Without a fail line the number and outcome take its place. An error with no recorded
            // context uses this line as its message too.
            std::string failLine = trim_line_ends(test_text(d, t.number, TextKind::Fail));
            if (failLine.empty())
                failLine = std::to_string(t.number) + ": " + t.outcome;
            const JunitElement element = element_of(t);
            // In JUnit a case without a child element has passed, so the tag closes itself here.
            // The other cases stay open for the child written below.
            if (element == JunitElement::None) {
                out << "/>\n";
                continue;
            }
            const char *tag = junit_element_name(element);
            out << ">\n      <" << tag;
            if (element == JunitElement::Skipped) {
                out << " message=\"" << xml(t.outcome) << "\"/>\n";
            } else {
                // A finding says what the report said: its fail line and
                // advice. An error says what the test was doing, where the
                // run recorded it, and the access layer's code.
                const bool finding = element == JunitElement::Failure;
                // With no advice the join leaves a line feed after the fail line, and
                // trim_line_ends takes it off again.
                const std::string message =
                    finding ? trim_line_ends(join({failLine, join(t.advice, "\n")}, "\n"))
                            : (t.context.empty() ? failLine : t.context);
                const std::string body = finding ? join(t.advice, "\n")
                                                 : "result code " + std::to_string(t.resultCode) +
                                                       " (" + result_name(t.resultCode) + ")";
                out << " message=\"" << xml(message) << "\" type=\"" << xml(t.outcome) << "\">"
                    << xml(body) << "</" << tag << ">\n";
            }
            out << "    </testcase>\n";
        }
        out << "  </testsuite>\n";
    }
}

}  // namespace

// The order must match the fields write_csv puts out, as nothing ties a name to its value but its
// position. write_csv_header stops at the closing null, so that must stay last.
const char *const CSV_COLUMNS[] = {"run_id",      "started_at",       "finished_at",   "station",
                                   "host",        "software_version", "label",         "verdict",
                                   "end_test",    "usb_path",         "bridge_serial", "test",
                                   "outcome",     "result_code",      "duration_ms",   "advice",
                                   "range_flags", "mismatch",         "context",       nullptr};

// Names are matched exactly, case included. On an unknown name *format is left as it was.
bool parse_export_format(const std::string &name, ExportFormat *format) {
    if (name == "csv")
        *format = ExportFormat::Csv;
    else if (name == "json")
        *format = ExportFormat::Json;
    else if (name == "junit")
        *format = ExportFormat::Junit;
    else
        return false;
    return true;
}

// Runs are read a batch at a time: few queries, and a large export never
// holds more than one batch in memory.
constexpr size_t EXPORT_BATCH = 200;

void export_runs(SqlSource &db, const RunFilter &filter, ExportFormat format, std::ostream &out) {
    std::vector<RunRow> rows = list_runs(db, filter);
    // Reversing the list gives the oldest-first order promised in the header. Only these short
    // rows are held for the whole selection.
    std::reverse(rows.begin(), rows.end());
    switch (format) {
    case ExportFormat::Csv: write_csv_header(out); break;
    case ExportFormat::Json: out << "["; break;
    case ExportFormat::Junit:
        out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites name=\"quillfen\">\n";
        break;
    }
    // Lives outside the batch loop: were it reset for each batch, the JSON would lack a comma
    // between two batches.
    bool first = true;
    for (size_t from = 0; from < rows.size(); from += EXPORT_BATCH) {
        std::vector<std::string> ids;
        // The minimum cuts the last batch short: 450 runs are read as 200, 200 and 50.
        for (size_t i = from; i < std::min(rows.size(), from + EXPORT_BATCH); ++i)
            ids.push_back(rows[i].id);
        for (const RunDetail &run : load_runs(db, ids, false)) {
            switch (format) {
            case ExportFormat::Csv: write_csv(run, out); break;
            case ExportFormat::Json: write_json(run, first, out); break;
            case ExportFormat::Junit: write_junit(run, out); break;
            }
            first = false;
        }
    }
    switch (format) {
    case ExportFormat::Csv: break;
    // With no runs the output is "[]"; otherwise the bracket goes on a line of its own after the
    // last object.
    case ExportFormat::Json: out << (rows.empty() ? "]\n" : "\n]\n"); break;
    case ExportFormat::Junit: out << "</testsuites>\n"; break;
    }
}

void export_runs_to_file(SqlSource &db, const RunFilter &filter, ExportFormat format,
                         const std::string &path) {
    // Always throws, so the code after a call to it runs only on success. An error of 0 means the
    // system gave no reason, and a general one is used.
    const auto fail = [&path](int error) {
        throw std::runtime_error("cannot write " + printable(path) + ": " +
                                 (error != 0 ? std::strerror(error) : "the write failed"));
    };
    // Cleared first, so that a value left by some earlier call is not reported as the reason.
    errno = 0;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out)
        fail(errno);
    export_runs(db, filter, format, out);
    errno = 0;
    // Small outputs may still sit in the stream's buffer, so a full disk can first show here. A
    // failure during export_runs is also caught by this check, as the stream stays failed.
    out.flush();
    if (!out)
        fail(errno);
    // Closed by hand because the destructor would swallow an error from closing.
    out.close();
    if (!out)
        fail(errno);
}

}  // namespace quillfen::records
