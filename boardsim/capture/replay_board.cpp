/*
 * Answers OUT reports from a recorded capture, keeping a cursor into its exchanges and a register
 * image rebuilt from the replies passed so far. A report that differs from the exchange at the
 * cursor goes through fallbacks in a fixed order, and when none fits, a flag that is never cleared
 * silences the board. Stream commands are counted apart from the cursor. on_out holds the mutex
 * throughout, and the private helpers rely on that.
 */
#include "boardsim/capture/replay_board.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>

namespace boardsim {
namespace {

// Zeros fill up to 64 bytes so that a short report and its full-length form compare equal; a
// longer report keeps its length.
std::vector<uint8_t> padded(std::vector<uint8_t> bytes) {
    bytes.resize(std::max<size_t>(bytes.size(), 64), 0);
    return bytes;
}

bool is_stream_command(const std::vector<uint8_t> &out) {
    return out.size() >= 2 && out[0] == 0x02 && out[1] == 0xE1;
}

std::vector<InReport> reports(const std::vector<CapturedReply> &replies) {
    std::vector<InReport> out;
    for (const CapturedReply &r : replies)
        out.push_back(InReport{r.data, r.status});
    return out;
}

}  // namespace

std::string hex_dump(const std::vector<uint8_t> &bytes, const std::string &indent) {
    std::string s;
    for (size_t row = 0; row < bytes.size(); row += 16) {
        // A full row with a four-digit offset takes 55 characters: 5 for the offset and its space,
        // 14 bytes at 3 each, and 4 each for the two bytes that open a group of eight.
        char line[80];
        int n = snprintf(line, sizeof line, "%04zx ", row);
        for (size_t i = row; i < std::min(bytes.size(), row + 16); ++i)
            n += snprintf(line + n, sizeof line - size_t(n), "%s%02x", i % 8 == 0 ? "  " : " ", bytes[i]);
        s += indent + line + "\n";
    }
    return s;
}

ReplayBoard::ReplayBoard(BridgeCapture capture, std::function<void(const std::string &)> say)
    : capture_(std::move(capture)), say_(std::move(say)) {
    for (size_t i = 0; i < capture_.exchanges.size(); ++i)
        if (is_stream_command(capture_.exchanges[i].out))
            streams_.push_back(i);
}

UsbIdentity ReplayBoard::identity() const { return capture_.identity; }

bool ReplayBoard::diverged() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return diverged_;
}

OutOutcome ReplayBoard::on_out(const uint8_t *report, size_t length) {
    std::lock_guard<std::mutex> lock(mutex_);
    ++outs_;
    const std::vector<uint8_t> out = padded({report, report + length});
    OutOutcome outcome;
    if (diverged_) {
        outcome.replies.clear();  // a board that stopped replying
        return outcome;
    }
    const bool in_step = cursor_ < capture_.exchanges.size() && padded(capture_.exchanges[cursor_].out) == out;
    if (is_stream_command(out)) {
        // Only the cursor moves here; the answer comes from stream() and its own count, so an
        // extra cycle leaves the cursor where it was.
        if (in_step)
            apply(capture_.exchanges[cursor_++]);
        return stream(out);
    }
    if (in_step)
        return replay(cursor_++);
    const RegisterFrame frame = register_frame(out);
    // This comes before skipping ahead, because the same poll may occur again much later in the
    // capture and jumping there would pass over everything between.
    if (frame.valid && !frame.write)  // a read repeated (a poll): the registers as they are now
        if (auto answer = seen_before(out))
            return *answer;
    // A match lies beyond the cursor, since in_step was false. Skipped exchanges still update the
    // registers: with the cursor at 10 and a match at 13, exchanges 10 to 12 are applied, 13 is
    // replayed and the cursor ends at 14.
    if (auto at = ahead(out)) {
        while (cursor_ < *at)
            apply(capture_.exchanges[cursor_++]);
        return replay(cursor_++);
    }
    if (auto answer = from_registers(out))
        return *answer;
    if (auto answer = seen_before(out))
        return *answer;
    diverge(out);
    return outcome;
}

// The recorded answer of exchange i, and what it reveals of the registers.
OutOutcome ReplayBoard::replay(size_t i) {
    const CapturedExchange &e = capture_.exchanges[i];
    apply(e);
    OutOutcome outcome;
    outcome.replies = reports(e.replies);
    outcome.accepted = e.out_accepted;
    outcome.error = e.out_refused ? (e.vanished ? -ESHUTDOWN : e.out_status) : e.out_status;
    outcome.unplug = e.vanished;
    return outcome;
}

// Learns register contents from one exchange. A write counts only when its reply has status 0x04,
// a read only when the status is 0x00 and all the requested bytes follow the three-byte head, so a
// refused or cut exchange changes nothing.
void ReplayBoard::apply(const CapturedExchange &e) {
    const RegisterFrame f = register_frame(padded(e.out));
    if (!f.valid || e.replies.empty() || e.replies[0].status != 0)
        return;
    const std::vector<uint8_t> &reply = e.replies[0].data;
    if (f.write) {
        if (reply.size() >= 2 && reply[1] == 0x04)
            for (size_t i = 0; i < f.count; ++i)
                registers_[uint16_t(f.address + i)] = f.data[i];
    } else if (reply.size() >= 3 + size_t(f.count) && reply[1] == 0x00) {
        for (size_t i = 0; i < f.count; ++i)
            registers_[uint16_t(f.address + i)] = reply[3 + i];
    }
}

// A read of registers whose contents the capture has revealed.
std::optional<OutOutcome> ReplayBoard::from_registers(const std::vector<uint8_t> &out) const {
    const RegisterFrame f = register_frame(out);
    // A 64-byte reply has room for 61 register bytes after its three-byte head.
    if (!f.valid || f.write || f.count > 61)
        return std::nullopt;
    std::vector<uint8_t> reply = {0x01, 0x00, f.count};
    for (size_t i = 0; i < f.count; ++i) {
        const int value = registers_[uint16_t(f.address + i)];
        // One unknown register gives up the whole read, so no invented value is sent.
        if (value < 0)
            return std::nullopt;
        reply.push_back(uint8_t(value));
    }
    reply.resize(64, 0);
    OutOutcome outcome;
    outcome.replies.push_back(InReport{reply, 0});
    return outcome;
}

// The same report earlier in the capture: reads answered from the registers
// as they are now, everything else as the capture answered it then.
std::optional<OutOutcome> ReplayBoard::seen_before(const std::vector<uint8_t> &out) const {
    // Searches backwards from the exchange before the cursor, so the latest answer wins; a cursor
    // of 0 runs no rounds.
    for (size_t i = std::min(cursor_, capture_.exchanges.size()); i-- > 0;) {
        const CapturedExchange &e = capture_.exchanges[i];
        if (padded(e.out) != out || e.vanished || e.out_refused)
            continue;
        const RegisterFrame f = register_frame(out);
        if (f.valid && !f.write)
            return from_registers(out);
        OutOutcome outcome;
        outcome.replies = reports(e.replies);
        outcome.accepted = e.out_accepted;
        outcome.error = e.out_status;
        return outcome;
    }
    return std::nullopt;
}

std::optional<size_t> ReplayBoard::ahead(const std::vector<uint8_t> &out) const {
    for (size_t i = cursor_; i < capture_.exchanges.size(); ++i)
        if (padded(capture_.exchanges[i].out) == out)
            return i;
    return std::nullopt;
}

// The recorded reading cycles in order, then the last one again.
OutOutcome ReplayBoard::stream(const std::vector<uint8_t> &out) {
    OutOutcome outcome;
    if (streams_.empty()) {
        diverge(out);
        return outcome;
    }
    // With three recorded cycles, successive calls serve cycles 0, 1, 2, 2, 2. The empty case has
    // returned above, so the subtraction cannot wrap.
    const size_t cycle = std::min(streams_served_, streams_.size() - 1);
    streams_served_ += 1;
    const CapturedExchange &e = capture_.exchanges[streams_[cycle]];
    outcome.replies = reports(e.replies);
    outcome.accepted = e.out_accepted;
    outcome.error = e.out_status;
    outcome.unplug = e.vanished;
    return outcome;
}

// Runs at most once, as both callers are reached only while diverged_ is false. say_ is called
// with mutex_ held, so it must not call on_out or diverged on this board.
void ReplayBoard::diverge(const std::vector<uint8_t> &out) {
    diverged_ = true;
    std::string text = "replay: the station departed from the capture at its OUT report " + std::to_string(outs_);
    if (cursor_ < capture_.exchanges.size()) {
        const CapturedExchange &e = capture_.exchanges[cursor_];
        text += " (the capture's next OUT report is packet " + std::to_string(e.packet) + "):\n";
        text += "  the capture has:\n" + hex_dump(padded(e.out), "    ");
    } else {
        text += ", after the capture's last exchange:\n";
    }
    text += "  the station sent:\n" + hex_dump(out, "    ");
    text += "  no register it reads was seen in the capture; the board stops replying here";
    say_(text);
}

}  // namespace boardsim
