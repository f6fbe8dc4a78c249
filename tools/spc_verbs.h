// The parts of quillfen-records spc that live in files of their own.
#pragma once

#include "tools/verbs.h"

#include <string>

namespace quillfen::records::tool {

// spc chart.
int spc_chart(const Args &args);

// Learns the station's baseline afresh in the store (a path or the line's
// connection text), at time `at`, from its next `runs` runs.
void reset_station_baseline(const std::string &store, const std::string &station, const std::string &at,
                            int runs);

}  // namespace quillfen::records::tool
