// Capability of every characteristic of the selected runs, per station: each
// node's raw value (each fixture has its own stray capacitance, so a node on
// one station is one characteristic), judged against the raw-data range,
// and the scalar measurements the records keep (test 7's seconds to full
// coverage), judged against their recorded limits. Subgroups are UTC days.
#pragma once

#include "analysis/capability.h"
#include "records/queries.h"

#include <string>
#include <vector>

namespace quillfen::analysis {

struct CharacteristicCapability {
    std::string station;
    std::string characteristic;  // the node as the map labels it, or the measurement's name
    int x = -1;                  // the node's X and Y line; -1 for a measurement
    int y = -1;
    SpecLimits limits;
    Capability capability;
};

// The measurements judged besides the nodes.
const std::vector<std::string> &capability_measurements();

// Worst first: the lowest Cpk first, then those without an index (by station
// and name). Frames of another size than a station's first are left out.
std::vector<CharacteristicCapability> capability_report(records::SqlSource &db,
                                                        const records::RunFilter &filter,
                                                        const CapabilityOptions &options = {});

// A UTC day of an ISO-8601 time as a number (20240501), the subgroup key.
int64_t day_number(const std::string &isoTime);

}  // namespace quillfen::analysis
