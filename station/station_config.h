// The station's configuration, read once, in one place, by the front end
// that starts the station, and handed to StationCore: who the station is,
// where it records its runs, the line's database it copies them to, and
// whether the operator is asked for each board's label.
//
// Where each value comes from (the environment before the file):
//   station.name   $QUILLFEN_STATION, else the host name
//   recordsPath    $QUILLFEN_RECORDS, else $XDG_DATA_HOME/quillfen/records.sqlite
//                  ($HOME/.local/share when XDG_DATA_HOME is unset)
//   lineDatabase   $QUILLFEN_LINE_DATABASE, else "database" in [line]; "" none
//   askLabel       "ask_label" in [records]: true or false (default false)
//   drift          process control, in [spc]: "baseline_runs" (passing runs a
//                  baseline is learned from), "guard_sigmas" and
//                  "guard_counts" (how near a limit a node makes a pass
//                  marginal: in baseline sigmas, or in counts until there is a
//                  baseline), "ewma_lambda", "ewma_l", "cusum_k" and "cusum_h"
//                  (the drift statistics' parameters, each checked on its
//                  own); analysis::DriftSettings has the defaults
// The file is $XDG_CONFIG_HOME/quillfen/quillfen.conf ($HOME/.config when
// unset); a missing file leaves every default.
#pragma once

#include "analysis/drift_store.h"
#include "records/store.h"

#include <string>
#include <vector>

namespace quillfen {

struct StationConfig {
    std::string file;              // the configuration file the settings come from
    records::StationInfo station;  // who writes the runs (host and software version too)
    std::string recordsPath;       // the run store; "" records nothing
    std::string lineDatabase;      // the line's connection text; "" uploads nothing
    bool askLabel = false;         // ask for the board's label before each run
    analysis::DriftSettings drift;  // process control's baseline, guard band and drift parameters
    // What was wrong in the file, one line each; the default stands in for
    // a bad value. A front end shows them once, at start-up.
    std::vector<std::string> problems;
};

StationConfig read_station_config();

// Where read_station_config finds the file.
std::string station_config_path();

}  // namespace quillfen
