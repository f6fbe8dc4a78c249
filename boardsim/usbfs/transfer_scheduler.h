// The URBs waiting on each endpoint of an emulated device, the device's
// replies waiting for IN transfers, and the latency model that says which
// transfer completes next and when.
#pragma once

#include "boardsim/usbfs/glib_ref.h"
#include "boardsim/usb_function.h"

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

#include <umockdev.h>

namespace boardsim {

using Clock = std::chrono::steady_clock;

struct DeviceNode;  // one appearance of the device on the bus (usbfs_device_impl.h)

// A submitted URB. umockdev flushes the client's URB memory back from its own
// thread, so only the ioctl thread touches `data`: the transfer's bytes and
// result live here and are written into the client's URB when it is reaped.
struct Urb {
    GObjectRef<UMockdevIoctlData> data;     // the client's URB, its buffer resolved as a child
    UMockdevIoctlClient *client = nullptr;  // who submitted it (no reference held)
    DeviceNode *node = nullptr;
    Clock::time_point submitted;
    uint8_t type = 0;            // USBDEVFS_URB_TYPE_*: the numbers usbmon uses too
    uint8_t endpoint = 0;        // as submitted (0 for control)
    bool reads = false;          // the buffer goes back to the host (IN, or a control read)
    std::vector<uint8_t> bytes;  // the buffer: as submitted, then as it will be reaped
    int status = 0;
    int actual_length = 0;

    void fail(int error) {
        status = error;
        actual_length = 0;
    }
};

// The URBs submitted to one endpoint, completed in order.
struct Pipe {
    std::deque<Urb> queue;
    Clock::time_point last_done{};
};

// A report the device has put on its IN endpoint, deliverable from ready_at.
struct Reply {
    InReport report;
    Clock::time_point ready_at;
};

// Every transfer takes at least `latency` after both its submission and the
// completion of the one before it on the same endpoint; an IN transfer also
// waits for a reply. With no latency every due transfer completes at once.
class TransferScheduler {
public:
    explicit TransferScheduler(int latency_us);

    Pipe control, out, in, in_aux;
    std::deque<Reply> replies;

    // Transfers wait for time (a timer has to complete them).
    bool paced() const { return latency_.count() > 0; }

    // The transfer to complete next (the front of `pipe`) and when it is due;
    // nullopt when every waiting transfer waits for something other than time.
    struct Due {
        Pipe *pipe;
        Clock::time_point at;
    };
    std::optional<Due> next() const;

    // Nothing waiting: a fresh plug-in.
    void clear();

private:
    std::chrono::microseconds latency_;
};

}  // namespace boardsim
