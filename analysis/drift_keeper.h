// Process control advanced as the station records its runs: the work the
// recording observer does after each run (records::AfterRunWork), keeping the
// alarms a run raised for the front end to tell.
#pragma once

#include "analysis/drift_store.h"
#include "records/recording_observer.h"

#include <mutex>
#include <vector>

namespace quillfen::analysis {

class DriftKeeper : public records::AfterRunWork {
public:
    explicit DriftKeeper(DriftSettings settings = {}) : settings_(std::move(settings)) {}

    void RunRecorded(records::Database &db, const std::string &station) override;
    void Committed() override;

    // The alarms raised since the last call, once.
    std::vector<DriftAlarm> TakeRaised();

private:
    const DriftSettings settings_;
    std::vector<DriftAlarm> pending_;  // raised in the transaction not yet committed
    std::mutex mutex_;
    std::vector<DriftAlarm> raised_;
};

// One line for a front end telling the alarms that began, e.g. "process
// control: drift alarm on line-1 node Tx=40,Rx=3 (moving up since run
// 1a2b3c4d, 1650 counts from its limit); quillfen-records spc alarms tells
// more"; several are named in one line. Empty for none.
std::string new_alarms_line(const std::vector<DriftAlarm> &alarms);

}  // namespace quillfen::analysis
