/*
 * Chooses the next transfer by comparing the front URBs of the control, OUT and IN queues. The
 * in_aux queue is not consulted, so a URB there never falls due.
 */
#include "boardsim/usbfs/transfer_scheduler.h"

#include <algorithm>

namespace boardsim {

TransferScheduler::TransferScheduler(int latency_us) : latency_(std::max(latency_us, 0)) {}

std::optional<TransferScheduler::Due> TransferScheduler::next() const {
    std::optional<Due> next;
    auto consider = [&](const Pipe &pipe, Clock::time_point due) {
        // The strict comparison settles ties in the order of the calls below: control, OUT, IN.
        if (!next || due < next->at)
            next = Due{const_cast<Pipe *>(&pipe), due};
    };
    auto earliest = [&](const Pipe &pipe) {
        // With a latency of 1000 us, a URB submitted at 5000 behind one done at 5400 is due at
        // 6400.
        return std::max(pipe.queue.front().submitted, pipe.last_done) + latency_;
    };
    if (!control.queue.empty())
        consider(control, earliest(control));
    if (!out.queue.empty())
        consider(out, earliest(out));
    if (!in.queue.empty() && !replies.empty())
        consider(in, std::max(earliest(in), replies.front().ready_at));
    return next;
}

void TransferScheduler::clear() {
    for (Pipe *pipe : {&control, &out, &in, &in_aux})
        *pipe = Pipe();
    replies.clear();
}

}  // namespace boardsim
