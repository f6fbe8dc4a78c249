// The emulated device completing transfers: the control requests answered
// from its descriptors, OUT reports handed to the function, IN transfers
// filled from its replies, in the order and at the pace of the scheduler.
#include "boardsim/usbfs/usb_descriptors.h"
#include "boardsim/usbfs/usbfs_device_impl.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <exception>

namespace boardsim {

// Call this after queueing work. With a latency it only wakes the timer thread; without one the
// transfers complete right here on the caller's thread, and pump() may release the lock meanwhile,
// so state read before the call can be stale after it.
void UsbfsDevice::Impl::changed_locked(std::unique_lock<std::mutex> &lock) {
    if (scheduler.paced())
        wake.notify_one();
    else
        pump(lock);
}

// Completes everything already due, then returns the time of the next transfer, or nullopt if none
// waits for time. The scheduler is asked again each round because a completion can add replies or
// change the queues.
std::optional<Clock::time_point> UsbfsDevice::Impl::pump(std::unique_lock<std::mutex> &lock) {
    for (;;) {
        const std::optional<TransferScheduler::Due> due = scheduler.next();
        if (!due)
            return std::nullopt;
        if (due->at > Clock::now())
            return due->at;
        Pipe *pipe = due->pipe;
        // The URB leaves its queue before it is completed, because complete_out() drops the lock
        // and others may alter the queue during that time.
        Urb urb = std::move(pipe->queue.front());
        pipe->queue.pop_front();
        if (pipe == &scheduler.control)
            complete_control_locked(urb);
        else if (pipe == &scheduler.out)
            complete_out(urb, lock);
        else
            complete_in_locked(urb);
        pipe->last_done = Clock::now();
    }
}

// The common end of every completion: it traces the result and moves the URB to its node's done
// list, so the caller's URB is spent afterwards. A URB whose client has gone is dropped without a
// trace, and one whose node has left the bus ends with -ESHUTDOWN and length 0.
void UsbfsDevice::Impl::finish_locked(Urb &urb) {
    if (!clients.count(urb.client))  // its handle is gone
        return;
    DeviceNode *node = urb.node;
    if (!node->present)
        urb.fail(-ESHUTDOWN);
    trace_locked(urb, usbmon::COMPLETE, node->devnum);
    done[node].push_back(std::move(urb));
    update_ready_locked(node);
}

void UsbfsDevice::Impl::complete_out(Urb &urb, std::unique_lock<std::mutex> &lock) {
    OutOutcome outcome;
    // The device function runs without the lock, so other threads can go on submitting while it
    // works. An exception from it becomes -EPROTO with nothing accepted, and does not escape into
    // the pump.
    lock.unlock();
    try {
        outcome = function.on_out(urb.bytes.data(), urb.bytes.size());
    } catch (const std::exception &e) {
        fprintf(stderr, "usbfs emulation: the device failed on an OUT report: %s\n", e.what());
        outcome = OutOutcome();
        outcome.error = -EPROTO;
        outcome.accepted = 0;
    }
    lock.lock();
    counters.out_transfers += 1;
    urb.status = outcome.error;
    // Keeps the count within the buffer: 80 accepted bytes of a 64-byte report are recorded as 64.
    urb.actual_length = std::clamp(outcome.accepted, 0, int(urb.bytes.size()));
    if (urb.node->present) {
        const Clock::time_point now = Clock::now();
        for (InReport &reply : outcome.replies)
            scheduler.replies.push_back(Reply{std::move(reply), now});
    }
    // The URB is finished first, while its node is still present, so the transfer that triggers
    // the unplug keeps its own result and does not turn into -ESHUTDOWN.
    const bool leaves = outcome.unplug && urb.node->present;
    finish_locked(urb);
    if (leaves) {
        lock.unlock();
        unplug();
        lock.lock();
    }
}

void UsbfsDevice::Impl::complete_in_locked(Urb &urb) {
    // Needs a waiting reply; the scheduler offers an IN transfer only when there is one.
    const InReport report = std::move(scheduler.replies.front().report);
    scheduler.replies.pop_front();
    const size_t n = std::min(report.data.size(), urb.bytes.size());
    std::copy_n(report.data.begin(), n, urb.bytes.begin());
    urb.actual_length = int(n);
    urb.status = report.error;
    // A 64-byte report for a 16-byte buffer delivers 16 bytes with -EOVERFLOW. An error carried by
    // the report itself takes precedence.
    if (report.error == 0 && report.data.size() > urb.bytes.size())
        urb.status = -EOVERFLOW;  // the device sent more than the host asked for
    counters.in_transfers += 1;
    finish_locked(urb);
}

void UsbfsDevice::Impl::complete_control_locked(Urb &urb) {
    counters.control_transfers += 1;
    const uint8_t *setup = urb.bytes.data();
    const uint16_t length = uint16_t(setup[6] | (setup[7] << 8));
    // The buffer begins with the 8 setup bytes, so it must hold at least those. With wLength 255
    // and a 72-byte buffer, 64 bytes remain for data.
    const size_t room = std::min<size_t>(length, urb.bytes.size() - 8);
    const std::optional<std::vector<uint8_t>> answer = bridge_control_answer(identity, setup);
    if (!answer) {
        urb.fail(-EPIPE);
    } else if (setup[0] & 0x80) {
        const size_t n = std::min(answer->size(), room);
        std::copy_n(answer->begin(), n, urb.bytes.begin() + 8);
        urb.status = 0;
        urb.actual_length = int(n);
    } else {
        // An accepted write reports all its data as transferred, though nothing here looks at the
        // data.
        urb.status = 0;
        urb.actual_length = int(room);
    }
    finish_locked(urb);
}

// Only an ERROR event uses `refused`, a positive errno that is stored negated.
void UsbfsDevice::Impl::trace_locked(const Urb &urb, char event, int devnum, int refused) {
    if (options.trace == nullptr)
        return;
    const bool control = urb.type == usbmon::CONTROL;
    // A control URB's buffer starts with the setup packet; the data follows it.
    const size_t skip = control ? std::min<size_t>(8, urb.bytes.size()) : 0;
    UrbEvent e;
    e.when = std::chrono::system_clock::now();
    usbmon::Header &h = e.header;
    // The URB's address in the client serves as the id, so a submission and its completion carry
    // the same one.
    h.id = urb.data ? uint64_t(urb.data->client_addr) : 0;
    h.type = event;
    h.transfer_type = urb.type;
    h.endpoint = urb.endpoint;
    if (control && urb.reads)
        h.endpoint |= 0x80;
    h.devnum = uint8_t(devnum);
    h.busnum = uint16_t(options.busnum);
    h.xfer_flags = urb.reads ? usbmon::URB_DIR_IN : 0;
    h.interval = control ? 0 : 1;
    if (event == usbmon::COMPLETE) {
        h.status = urb.status;
        h.length = uint32_t(urb.actual_length);
        // Only bytes that were really delivered are captured: an 18-byte control read takes bytes
        // 8 to 25 of its buffer.
        if (urb.reads)
            e.data.assign(urb.bytes.begin() + long(skip),
                          urb.bytes.begin() + long(std::min(urb.bytes.size(), skip + size_t(urb.actual_length))));
        else
            h.flag_data = usbmon::DATA_SENT;
    } else {
        h.status = event == usbmon::ERROR ? -refused : usbmon::STATUS_IN_PROGRESS;
        h.length = uint32_t(urb.bytes.size() - skip);
        if (control && urb.bytes.size() >= 8) {
            h.flag_setup = 0;
            std::copy_n(urb.bytes.begin(), 8, h.setup);
        }
        if (urb.reads)
            h.flag_data = usbmon::DATA_INCOMING;
        else
            e.data.assign(urb.bytes.begin() + long(skip), urb.bytes.end());
    }
    options.trace->record(e);
}

void UsbfsDevice::Impl::timer_loop() {
    std::unique_lock<std::mutex> lock(mutex);
    while (!stopping) {
        const std::optional<Clock::time_point> due = pump(lock);
        // pump() may have let go of the lock, so `stopping` can have been set and its wake-up
        // spent before the wait; without this second look the thread could sleep on. Waking early
        // does no more than run pump() again.
        if (stopping)
            break;
        if (due)
            wake.wait_until(lock, *due);
        else
            wake.wait(lock);
    }
}

}  // namespace boardsim
