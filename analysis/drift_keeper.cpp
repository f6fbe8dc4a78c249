#include "analysis/drift_keeper.h"

namespace quillfen::analysis {

void DriftKeeper::RunRecorded(records::Database &db, const std::string &station) {
    DriftAdvance advance = advance_drift(db, station, settings_);
    if (advance.raised.empty()) return;
    std::lock_guard<std::mutex> lock(mutex_);
    for (DriftAlarm &alarm : advance.raised) raised_.push_back(std::move(alarm));
}

std::vector<DriftAlarm> DriftKeeper::TakeRaised() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<DriftAlarm> raised;
    raised.swap(raised_);
    return raised;
}

}  // namespace quillfen::analysis
