/*
 * Prints one run from top to bottom: its header fields, the report, the table of tests and that of
 * measurements. load_run fetches the run as one RunDetail, and the code after it only formats what
 * that holds, with small helpers that turn optional values, limits and flags into text. Header
 * fields and report segments go through printable here, table cells inside table_lines. Store and
 * run are settled before the first output, so an error there leaves stdout empty.
 */
#include "line/line_store.h"
#include "records/output_text.h"
#include "records/store.h"
#include "records/time_text.h"
#include "tools/cli_options.h"
#include "tools/terminal_style.h"
#include "tools/text_table.h"
#include "tools/verbs.h"

#include <cstdio>

namespace quillfen::records::tool {

namespace {
const char *HELP =
    "usage: quillfen-records show RUN [--utc] [--records PATH | --store STORE]\n"
    "One run: the report as the operator saw it (coloured on a terminal unless\n"
    "NO_COLOR is set), the tests and their measurements. RUN is the run's id or\n"
    "enough of its start to be unique. Its start and end are in local time, or\n"
    "in UTC with --utc; the report's own time line is the station's local time\n"
    "and is shown as it was, with its zone said above it.\n"
    "  --utc              times in UTC\n";

// A missing value gives "", which keeps it apart from a measured 0. %g shows up to six significant
// digits without trailing zeros: 3.50 becomes "3.5", 1234567 becomes "1.23457e+06".
std::string number(const std::optional<double> &value) {
    if (!value)
        return "";
    char text[32];
    std::snprintf(text, sizeof text, "%g", *value);
    return text;
}

// "[low .. high]" when the measurement was judged against limits.
std::string limits(const Measurement &m) {
    // One limit is enough for a range, the open side staying blank: a low of 2.5 alone gives "[2.5
    // .. ]".
    if (!m.low && !m.high)
        return "";
    return "[" + number(m.low) + " .. " + number(m.high) + "]";
}

void print_field(const char *name, const std::string &value) {
    std::printf("%-8s %s\n", name, printable(value).c_str());
}

// What a finding found in the values it read: test 6's range flags, the
// mismatch of tests 2 and 3; "" otherwise.
std::string finding_detail(const TestRow &t) {
    // A mismatch hides the range flags when a row has both.
    if (t.mismatch)
        return "mismatch";
    // The flags are bits, 1 for above and 2 for below, so 3 is both. Other values are shown as
    // their number: 5 gives "range flags 5".
    switch (t.rangeFlags) {
    case 0: return "";
    case 1: return "above range";
    case 2: return "below range";
    case 3: return "above and below range";
    }
    return "range flags " + std::to_string(t.rangeFlags);
}

void print_header(const RunDetail &run, bool utc) {
    const RunRow &r = run.run;
    print_field("run", r.id);
    if (!r.label.empty())
        print_field("label", r.label);
    print_field("station", r.station + " on " + r.host + ", software " + r.softwareVersion);
    print_field("started", time_with_zone(r.startedAt, utc));
    print_field("ended", r.finishedAt.empty() ? "(incomplete)" : time_with_zone(r.finishedAt, utc));
    // An endTest of 0 means no test to name, so the verdict stands alone.
    print_field("verdict", r.verdict + (r.endTest ? ", ended at test " + std::to_string(r.endTest)
                                                  : std::string()));
    // What a failed test was doing, where the run recorded it.
    for (const TestRow &t : run.tests)
        if (!t.context.empty())
            print_field("failed", "test " + std::to_string(t.number) + ": " + t.context);
    const BoardIdentity &b = r.board;
    // Without a board there is no identity to show; the return skips the rest, so fields that do
    // not depend on the board belong above this check.
    if (!b.connected) {
        print_field("board", "not connected");
        return;
    }
    char identity[160];
    std::snprintf(identity, sizeof identity,
                  "family 0x%02x variant 0x%02x version 0x%02x build 0x%02x, info checksum 0x%06x",
                  b.family, b.variant, b.version, b.build, b.infoChecksum);
    print_field("board", "usb " + b.usbPath + ", serial " + (b.serial.empty() ? "-" : b.serial) +
                             ", matrix " + std::to_string(b.matrixX) + " x " +
                             std::to_string(b.matrixY));
    // The empty name is still padded to 8 columns, which puts the identity under the value of the
    // board line.
    print_field("", identity);
}

}  // namespace

int verb_show(const Args &argv) {
    VerbArguments common;
    bool utc = false;
    // -1 lets any number of words through, so that the checks below can answer with messages of
    // their own.
    const VerbLine command{"show", HELP, SharedOptions::StoreOnly,
                           {{"--utc", false, [&](const std::string &) { utc = true; }}}, -1};
    if (!parse_verb(command, argv, &common))
        return 0;
    if (common.words.empty())
        throw UsageError("show: which run? (quillfen-records show RUN)");
    if (common.words.size() > 1)
        throw UsageError("show: one run at a time, not also \"" + common.words[1] + "\"");
    auto db = line::open_source_for_reading(store_to_read(common.recordsPath));
    // The word may be just the start of an id; resolve_run_id turns it into the id that load_run
    // is given.
    const RunDetail detail = load_run(*db, resolve_run_id(*db, common.words[0]), false);
    print_header(detail, utc);

    const bool colour = colour_wanted();
    std::printf("report   its time line is %s\n\n",
                report_time_zone(detail.report, detail.run.startedAt).c_str());
    // printable comes first, so that the escape sequences styled adds do not pass through it.
    // fputs adds no newline: line breaks come from the segments themselves.
    for (const ReportSegment &s : detail.report)
        std::fputs(styled(printable(s.text, true), s.kind, colour).c_str(), stdout);
    std::printf("\n\n");

    const int width = output_width();
    std::vector<std::vector<std::string>> tests;
    for (const TestRow &t : detail.tests) {
        char duration[32];
        // Stored in microseconds: 1534 is shown as "1.5 ms".
        std::snprintf(duration, sizeof duration, "%.1f ms", double(t.durationUs) / 1000);
        tests.push_back({std::to_string(t.number), t.outcome, std::to_string(t.resultCode),
                         finding_detail(t), duration});
    }
    // No column here may be cut, so on a very narrow terminal this table runs past the width.
    for (const std::string &line :
         table_lines({{"test", true}, {"outcome"}, {"code", true}, {"found"}, {"duration", true}},
                     tests, width))
        std::printf("%s\n", line.c_str());

    // One row per measurement, with the test's number repeated in each.
    std::vector<std::vector<std::string>> measurements;
    for (const TestRow &t : detail.tests)
        for (const Measurement &m : t.measurements)
            measurements.push_back({std::to_string(t.number), m.name,
                                    number(m.value) + (m.unit.empty() ? "" : " " + m.unit),
                                    limits(m)});
    // table_lines returns the header even without rows, so this check keeps a lone heading from
    // being printed.
    if (!measurements.empty()) {
        std::printf("\n");
        for (const std::string &line : table_lines(
                 {{"test", true}, {"measurement", false, true}, {"value", true}, {"limits"}},
                 measurements, width))
            std::printf("%s\n", line.c_str());
    }
    return 0;
}

}  // namespace quillfen::records::tool
