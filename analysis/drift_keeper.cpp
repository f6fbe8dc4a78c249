/*
 * Advances drift detection after each recorded run and hands the alarms it raised to a front end,
 * once each. RunRecorded puts them in pending_, Committed moves them to raised_ and TakeRaised
 * empties that. The mutex guards raised_; RunRecorded writes pending_ without it and so must not
 * overlap with Committed.
 */
#include "analysis/drift_keeper.h"

#include <cstdio>

namespace quillfen::analysis {

// Assigning rather than appending drops whatever a rolled-back run left in pending_.
void DriftKeeper::RunRecorded(records::Database &db, const std::string &station) {
    // Told only once committed: a transaction that rolls back raised nothing.
    pending_ = advance_drift(db, station, settings_).raised;
}

void DriftKeeper::Committed() {
    std::lock_guard<std::mutex> lock(mutex_);
    for (DriftAlarm &alarm : pending_) raised_.push_back(std::move(alarm));
    pending_.clear();
}

std::vector<DriftAlarm> DriftKeeper::TakeRaised() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<DriftAlarm> raised;
    raised.swap(raised_);
    return raised;
}

std::string new_alarms_line(const std::vector<DriftAlarm> &alarms) {
    if (alarms.empty()) return "";
    const std::string tail = "; quillfen-records spc alarms tells more";
    if (alarms.size() == 1) {
        const DriftAlarm &a = alarms[0];
        char limit[32];
        std::snprintf(limit, sizeof limit, "%.0f", a.toLimit);
        return "process control: drift alarm on " + a.station + " node " + node_name(a.x, a.y) + " (moving " +
               drift_direction_name(a.direction) + " since run " + a.beganRunId.substr(0, 8) + ", " + limit +
               " counts from its limit)" + tail;
    }
    // Only the first four nodes are named; with more the list ends in ", ..." while the count
    // still covers them all.
    std::string nodes;
    for (size_t i = 0; i < alarms.size() && i < 4; ++i)
        nodes += (i ? ", " : "") + alarms[i].station + " " + node_name(alarms[i].x, alarms[i].y) + " " +
                 drift_direction_name(alarms[i].direction);
    if (alarms.size() > 4) nodes += ", ...";
    return "process control: " + std::to_string(alarms.size()) + " drift alarms began (" + nodes + ")" + tail;
}

}  // namespace quillfen::analysis
