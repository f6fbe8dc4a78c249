// The parts of quillfen-records spc that live in files of their own.
#pragma once

#include "analysis/run_rules.h"
#include "records/sql_source.h"
#include "records/queries.h"
#include "tools/chart_picture.h"
#include "tools/verbs.h"

#include <string>
#include <vector>

namespace quillfen::records::tool {

// spc chart.
int spc_chart(const Args &args);

// The run rules a chart is judged by, and their family's name for the legend.
struct ChartRules {
    std::vector<analysis::RunRule> rules;
    std::string name;  // "Nelson" or "Western Electric"
};

// spc chart --chart xbar-s on one station (filter.station) and node: as
// JSON when out is "", else the picture into out (.png or .svg) and the
// violations as text.
int spc_xbar_s_chart(records::SqlSource &db, const RunFilter &filter, int x, int y, const ChartRules &rules,
                     const std::string &out);

// The points the violations signalled at, into *flagged, and the legend's
// count of them per rule ("Nelson rules: n1 x2 n5 x1"; "" when none).
std::string mark_violations(const std::vector<analysis::RuleViolation> &violations,
                            const std::string &rulesName, std::vector<size_t> *flagged);

// A chart's shapes into out, .svg as text, else PNG. Throws
// std::runtime_error when it cannot be written.
void write_chart_file(const ChartShapes &shapes, const std::string &out);

// Learns the station's baseline afresh in the store (a path or the line's
// connection text), at time `at`, from its next `runs` runs.
void reset_station_baseline(const std::string &store, const std::string &station, const std::string &at,
                            int runs);

}  // namespace quillfen::records::tool
