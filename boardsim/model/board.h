// The simulated board as a USB function: the bridge that turns 64-byte reports
// into register frames, and the controller behind it. Free of any I/O; the usbfs
// emulation (usbfs_device.h) puts it on the emulated bus.
#pragma once

#include "boardsim/model/controller.h"
#include "boardsim/model/delta_stream.h"
#include "boardsim/usb_function.h"

#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

namespace boardsim {

// A fault the bridge shows on one OUT report (counted from 1 over the board's life).
struct TransferFault {
    enum class Kind {
        ShortReply,  // the reply report carries only 63 bytes
        ShortSend,   // the OUT transfer takes only 63 bytes
        NoReply,     // no reply at all: the host's read times out
        IoError,     // the IN transfer fails with EIO
        Stall,       // the IN transfer stalls (EPIPE)
        BadStatus,   // the reply's status byte is 0x01
        ZeroStatus,  // the reply's status byte is 0x00, the status of a good read
    };
    long at_out = 0;  // which OUT report; 0 = every report
    Kind kind = Kind::NoReply;
};

struct BoardConfig {
    UsbIdentity usb;
    bool present = true;           // false: no bridge on the bus at all
    ControllerConfig controller;
    std::vector<TransferFault> faults;
    long unplug_at_transfer = 0;   // unplug the bridge when this transfer (OUT or IN, from 1) starts; 0 = never
    int latency_us = 0;            // added to every transfer; 1000 behaves like a full-speed link
    DeltaStreamConfig stream;      // the finger and faults of the streamed delta frames
};

// Counts kept by the bridge model (the emulation keeps the USB-level ones).
struct BridgeCounters {
    long out_reports = 0;
    long register_reads = 0;   // 0x51 frames that read
    long register_writes = 0;  // 0x51 frames that write
    long other_frames = 0;     // every other command
};

class Board : public UsbFunction {
public:
    explicit Board(BoardConfig config = {});

    UsbIdentity identity() const override;
    OutOutcome on_out(const uint8_t *report, size_t length) override;

    const BoardConfig &config() const { return config_; }
    BridgeCounters counters() const;
    // How many OUT reports out_log() keeps: a whole run on a quick finger
    // (about 400), while a burn-in's board holds no more than about 100 KiB.
    static constexpr size_t OUT_LOG_REPORTS = 1024;
    // The most recent OUT reports (up to OUT_LOG_REPORTS), oldest first, each
    // with the bytes the host sent: a report shorter than 64 bytes shows as such.
    std::vector<std::vector<uint8_t>> out_log() const;

    // Runs fn with the controller under the board's lock (tests inspect and change it).
    template <class Fn> auto with_controller(Fn fn) {
        std::lock_guard<std::mutex> lock(mutex_);
        return fn(controller_);
    }
    // Runs fn with the delta stream under the board's lock (tests count the
    // reading cycles served).
    template <class Fn> auto with_stream(Fn fn) {
        std::lock_guard<std::mutex> lock(mutex_);
        return fn(stream_);
    }

private:
    OutOutcome register_frame(const uint8_t *report);
    const TransferFault *fault_for(long out_number) const;

    BoardConfig config_;
    mutable std::mutex mutex_;
    Controller controller_;
    DeltaStream stream_{config_.stream, config_.controller.matrix_x, config_.controller.matrix_y};
    BridgeCounters counters_;
    std::deque<std::vector<uint8_t>> out_log_;
};

}  // namespace boardsim
