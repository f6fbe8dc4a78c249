/*
 * Takes the lock if asked, then wires the parts so that a finished run passes through the
 * observers in the order they were added: the recorder stores it, then the uploader is woken to
 * copy it. Without a records path neither exists; without a line database only the recorder does.
 */
#include "station/station_core.h"

namespace quillfen {
namespace {

std::optional<InstanceLock> take_lock(StationCore::Instance instance) {
    if (instance == StationCore::Instance::Unchecked)
        return std::nullopt;
    const InstanceLock lock = AcquireInstanceLock(STATION_INSTANCE_NAME);
    if (lock == InstanceLock::AlreadyRunning)
        throw AnotherStationRuns();
    return lock;
}

}  // namespace

// Tells the uploader that a run has ended, after the recorder (an earlier
// observer) has committed it: the run goes to the line at once.
class StationCore::UploadAfterEachRun : public RunObserver {
public:
    explicit UploadAfterEachRun(line::Uploader &uploader) : uploader_(uploader) {}
    void RunEnded(RunVerdict, int) override { uploader_.Wake(); }

private:
    line::Uploader &uploader_;
};

StationCore::StationCore(StationConfig config, OperatorPanel &panel, MapModel &map,
                         Instance instance)
    : lock_(take_lock(instance)),
      config_(std::move(config)),
      sequence_(context_, panel, map),
      drift_(config_.drift),
      runs_(panel, sequence_) {
    if (config_.recordsPath.empty())
        return;
    recorder_ = std::make_unique<records::RecordingObserver>(config_.recordsPath, config_.station);
    // The recorder gets a plain pointer to drift_, which is declared before recorder_ and so is
    // destroyed after it.
    recorder_->SetAfterRun(&drift_);
    sequence_.AddRunObserver(recorder_.get());
    if (config_.lineDatabase.empty())
        return;
    line::UploaderOptions options;
    options.drift = config_.drift;
    uploader_ = std::make_unique<line::Uploader>(config_.recordsPath, config_.lineDatabase,
                                                 config_.station.name, options);
    uploadAfterEachRun_ = std::make_unique<UploadAfterEachRun>(*uploader_);
    sequence_.AddRunObserver(uploadAfterEachRun_.get());
}

// Defaulted here, where UploadAfterEachRun is complete: its unique_ptr can't delete the incomplete
// type that the header declares.
StationCore::~StationCore() = default;

}  // namespace quillfen
