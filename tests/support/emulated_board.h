// A simulated board on the emulated USB bus, for tests: the board model put
// under the real libusb through the usbfs emulation, as a scenario describes it.
#pragma once

#include "boardsim/model/board.h"
#include "boardsim/usbfs/usbfs_device.h"

#include <memory>
#include <stdexcept>

namespace quillfen::testing {

class EmulatedBoard {
public:
    explicit EmulatedBoard(boardsim::BoardConfig config = {}) : board_(std::move(config)) {
        boardsim::UsbfsBus::instance();
        if (!board_.config().present)
            return;
        boardsim::UsbfsOptions options;
        options.latency_us = board_.config().latency_us;
        options.unplug_at_transfer = board_.config().unplug_at_transfer;
        usb_ = std::make_unique<boardsim::UsbfsDevice>(board_, options);
    }

    boardsim::Board &board() { return board_; }
    boardsim::UsbfsDevice &usb() {
        if (!usb_)
            throw std::logic_error("this board is not on the bus");
        return *usb_;
    }
    // OUT reports the bridge has seen: one per exchange.
    long exchanges() const { return usb_ ? usb_->counters().out_transfers : 0; }

private:
    boardsim::Board board_;
    std::unique_ptr<boardsim::UsbfsDevice> usb_;
};

// The board of `config` with a finger wide enough to cover the panel in ten
// reading cycles: a run passes the touch test in moments.
inline boardsim::BoardConfig quick_finger(boardsim::BoardConfig config = {}) {
    config.stream.finger_radius = 16;
    return config;
}

// The OUT reports a connect to a default board takes: one for the 7
// identification bytes, then the whole information block in 58-byte chunks.
inline long default_connect_exchanges() {
    const size_t info = boardsim::Controller().info_block().size();
    return 1 + long((info + 57) / 58);
}

}  // namespace quillfen::testing
