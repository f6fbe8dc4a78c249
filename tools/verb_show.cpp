#include "records/line_store.h"
#include "records/store.h"
#include "tools/cli_options.h"
#include "tools/terminal_style.h"
#include "tools/verbs.h"

#include <cstdio>

namespace quillfen::records::tool {

namespace {
const char *HELP =
    "usage: quillfen-records show RUN [--records PATH | --store STORE]\n"
    "One run: the report as the operator saw it (coloured on a terminal unless\n"
    "NO_COLOR is set), the tests and their measurements. RUN is the run's id or\n"
    "enough of its start to be unique.\n";

std::string number(const std::optional<double> &value) {
    if (!value)
        return "";
    char text[32];
    std::snprintf(text, sizeof text, "%g", *value);
    return text;
}

// "  [low .. high]" when the measurement was judged against limits.
std::string limits(const Measurement &m) {
    if (!m.low && !m.high)
        return "";
    return "  [" + number(m.low) + " .. " + number(m.high) + "]";
}

void print_header(const RunRow &r) {
    std::printf("run      %s%s\n", r.id.c_str(), r.label.empty() ? "" : ("  label " + r.label).c_str());
    std::printf("station  %s on %s, software %s\n", r.station.c_str(), r.host.c_str(),
                r.softwareVersion.c_str());
    std::printf("time     %s .. %s (UTC)\n", r.startedAt.c_str(),
                r.finishedAt.empty() ? "(incomplete)" : r.finishedAt.c_str());
    std::printf("verdict  %s%s\n", r.verdict.c_str(),
                r.endTest ? (", ended at test " + std::to_string(r.endTest)).c_str() : "");
    const BoardIdentity &b = r.board;
    if (b.connected)
        std::printf("board    usb %s, serial %s, family 0x%02x variant 0x%02x version 0x%02x "
                    "build 0x%02x, matrix %d x %d, info checksum 0x%06x\n",
                    b.usbPath.c_str(), b.serial.empty() ? "-" : b.serial.c_str(), b.family,
                    b.variant, b.version, b.build, b.matrixX, b.matrixY, b.infoChecksum);
    else
        std::printf("board    not connected\n");
}

}  // namespace

int verb_show(const Args &argv) {
    Arguments args("show", argv);
    std::string path, name;
    RunFilter unused;
    std::optional<std::string> run;
    while (!args.AtEnd()) {
        if (args.NextOption(&name)) {
            if (name == "--help" || name == "-h") {
                std::printf("%s%s", HELP, RECORDS_HELP);
                return 0;
            }
            if (name != "--records" && name != "--store")
                args.Unknown(name);
            take_common_option(args, name, &path, &unused);
        } else if (auto word = args.NextWord()) {
            if (run)
                throw UsageError("show: one run at a time, not also \"" + *word + "\"");
            run = word;
        }
    }
    if (!run)
        throw UsageError("show: which run? (quillfen-records show RUN)");
    auto db = open_source_for_reading(records_path(path));
    const RunDetail detail = load_run(*db, resolve_run_id(*db, *run), false);
    print_header(detail.run);

    const bool colour = colour_wanted();
    std::printf("\n");
    for (const ReportSegment &s : detail.report)
        std::fputs(styled(s.text, s.kind, colour).c_str(), stdout);
    std::printf("\n\ntest  outcome       code  duration\n");
    for (const TestRow &t : detail.tests)
        std::printf("%4d  %-12s %5d  %8.1f ms\n", t.number, t.outcome.c_str(), t.resultCode,
                    double(t.durationUs) / 1000);
    bool any = false;
    for (const TestRow &t : detail.tests)
        for (const Measurement &m : t.measurements) {
            if (!any)
                std::printf("\nmeasurements\n");
            any = true;
            std::printf("%4d  %-24s %g%s%s%s\n", t.number, m.name.c_str(), m.value,
                        m.unit.empty() ? "" : " ", m.unit.c_str(), limits(m).c_str());
        }
    return 0;
}

}  // namespace quillfen::records::tool
