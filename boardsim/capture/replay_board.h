// A board built from a capture (quillfen-sim --replay): the bridge as the
// capture shows it, answering each OUT report with the IN reports that
// followed the same report in the capture.
//
// While the station says what the capture says, the replay walks the capture
// in step. Where it departs (time-bound loops poll more or fewer times, a
// touch test runs more reading cycles), the replay
//   - answers a register read it has already seen from the register
//     contents the capture revealed up to that point;
//   - skips ahead to the next place where the capture has that very report;
//   - answers any read of registers the capture revealed, and a write or
//     bridge command the capture shows, as the capture answered it;
//   - serves the touch test's streams (0x02 0xE1) as the recorded reading
//     cycles in order, then the last one again and again.
// Anything else is a divergence: it is reported once, with the first
// differing report and hex dumps of both, and from then on the board
// answers nothing, as a board that stopped replying.
#pragma once

#include "boardsim/capture/bridge_capture.h"
#include "boardsim/usb_function.h"

#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace boardsim {

class ReplayBoard : public UsbFunction {
public:
    // `say` is told of the divergence (several lines) and other notes.
    ReplayBoard(BridgeCapture capture, std::function<void(const std::string &)> say);

    UsbIdentity identity() const override;
    OutOutcome on_out(const uint8_t *report, size_t length) override;

    bool diverged() const;

private:
    OutOutcome replay(size_t exchange);
    void apply(const CapturedExchange &e);
    std::optional<OutOutcome> from_registers(const std::vector<uint8_t> &out) const;
    std::optional<OutOutcome> seen_before(const std::vector<uint8_t> &out) const;
    std::optional<size_t> ahead(const std::vector<uint8_t> &out) const;
    OutOutcome stream(const std::vector<uint8_t> &out);
    void diverge(const std::vector<uint8_t> &out);

    const BridgeCapture capture_;
    const std::function<void(const std::string &)> say_;
    std::vector<size_t> streams_;  // exchanges that start a stream, in order

    mutable std::mutex mutex_;
    size_t cursor_ = 0;        // the next exchange expected
    long outs_ = 0;            // OUT reports seen
    size_t streams_served_ = 0;
    std::vector<int> registers_ = std::vector<int>(65536, -1);  // as revealed so far; -1 unknown
    bool diverged_ = false;
};

// "0000  01 51 02 07 00 00 00 00  00 00 ..." lines, 16 bytes each.
std::string hex_dump(const std::vector<uint8_t> &bytes, const std::string &indent);

}  // namespace boardsim
