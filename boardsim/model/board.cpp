/*
 * Simulates the bridge in front of the controller: each OUT report is counted, logged, padded and
 * then run either as a register frame or as a command to the delta stream. A configured fault is
 * laid over the finished outcome, so the host may see a failure although the command took effect.
 * One mutex guards the counters, log, controller and stream.
 */
#include "boardsim/model/board.h"

#include <algorithm>
#include <cerrno>

namespace boardsim {
namespace {

constexpr uint8_t CMD_REGISTERS = 0x51;
constexpr uint8_t STATUS_READ_OK = 0x00;
constexpr uint8_t STATUS_WRITE_OK = 0x04;
constexpr uint8_t STATUS_FAILED = 0x01;
constexpr size_t MAX_READ_BYTES = 61;  // reply bytes 3 to 63

InReport report(std::vector<uint8_t> bytes) {
    bytes.resize(64, 0);
    return InReport{std::move(bytes), 0};
}

}  // namespace

// controller_ and stream_ are built from config_, so config_ must stay declared before them.
Board::Board(BoardConfig config) : config_(std::move(config)), controller_(config_.controller) {}

UsbIdentity Board::identity() const { return config_.usb; }

BridgeCounters Board::counters() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return counters_;
}

std::vector<std::vector<uint8_t>> Board::out_log() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return {out_log_.begin(), out_log_.end()};
}

// The first matching fault in the list wins, so an entry with at_out 0 hides those after it.
const TransferFault *Board::fault_for(long out_number) const {
    for (const TransferFault &fault : config_.faults) {
        if (fault.at_out == 0 || fault.at_out == out_number)
            return &fault;
    }
    return nullptr;
}

OutOutcome Board::on_out(const uint8_t *data, size_t length) {
    std::lock_guard<std::mutex> lock(mutex_);
    counters_.out_reports += 1;
    // Logged before padding, so the log keeps the length the host sent.
    out_log_.emplace_back(data, data + length);
    if (out_log_.size() > OUT_LOG_REPORTS)
        out_log_.pop_front();
    // The bridge reads a short report as if the rest were zeros.
    std::vector<uint8_t> bytes(data, data + length);
    bytes.resize(64, 0);

    OutOutcome outcome;
    if (bytes[0] == 0x01 && bytes[1] == CMD_REGISTERS) {
        outcome = register_frame(bytes.data());
    } else {
        counters_.other_frames += 1;
        outcome.replies = stream_.on_command(bytes.data());
    }

    // The counter was raised on entry, so the first report is number 1. A register write has
    // already been stored by now, even if its reply is dropped below.
    const TransferFault *fault = fault_for(counters_.out_reports);
    if (fault == nullptr)
        return outcome;
    switch (fault->kind) {
    case TransferFault::Kind::ShortReply:
        for (InReport &reply : outcome.replies)
            reply.data.resize(63);
        break;
    case TransferFault::Kind::ShortSend:
        outcome.accepted = 63;
        outcome.replies.clear();
        break;
    case TransferFault::Kind::NoReply:
        outcome.replies.clear();
        break;
    case TransferFault::Kind::IoError:
        // Replaces whatever replies there were, so the host gets exactly one failing IN transfer
        // even for a command that had none.
        outcome.replies = {InReport{{}, -EIO}};
        break;
    case TransferFault::Kind::Stall:
        outcome.replies = {InReport{{}, -EPIPE}};
        break;
    case TransferFault::Kind::BadStatus:
    case TransferFault::Kind::ZeroStatus:
        for (InReport &reply : outcome.replies)
            reply.data[1] = fault->kind == TransferFault::Kind::BadStatus ? STATUS_FAILED : STATUS_READ_OK;
        break;
    }
    return outcome;
}

// 0x51: byte 2 bytes to write (two address bytes, then data), byte 3 bytes to
// read back, bytes 4 and 5 the register address.
OutOutcome Board::register_frame(const uint8_t *frame) {
    const size_t to_write = frame[2];
    const size_t to_read = frame[3];
    const uint16_t address = uint16_t(frame[4] | (frame[5] << 8));
    OutOutcome outcome;
    // The test for less than 2 comes first because the unsigned subtraction would wrap. At most 58
    // data bytes fit in a 64-byte frame after its 6-byte head. A refused frame counts as neither a
    // read nor a write.
    if (to_write < 2 || to_write - 2 > 58 || to_read > MAX_READ_BYTES) {
        outcome.replies.push_back(report({0x01, STATUS_FAILED}));
        return outcome;
    }
    // Any data beyond the two address bytes makes this a write, and the read count is then
    // ignored. The frame 01 51 02 07 00 00 carries none, so it reads 7 registers from address 0
    // and the reply starts 01 00 07.
    if (to_write > 2) {
        counters_.register_writes += 1;
        controller_.write(address, frame + 6, to_write - 2);
        outcome.replies.push_back(report({0x01, STATUS_WRITE_OK}));
        return outcome;
    }
    counters_.register_reads += 1;
    std::vector<uint8_t> reply = {0x01, STATUS_READ_OK, uint8_t(to_read)};
    std::vector<uint8_t> data = controller_.read(address, to_read);
    reply.insert(reply.end(), data.begin(), data.end());
    outcome.replies.push_back(report(std::move(reply)));
    return outcome;
}

}  // namespace boardsim
