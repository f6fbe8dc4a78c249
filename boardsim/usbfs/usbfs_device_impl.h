// The usbfs emulation's device state, shared by its parts: plugging and the
// open files (usbfs_device.cpp), the usbdevfs ioctls (usbfs_ioctl.cpp) and
// the completion of transfers (usbfs_completion.cpp). Member functions ending
// in _locked expect `mutex` to be held.
#pragma once

#include "boardsim/usbfs/glib_ref.h"
#include "boardsim/usbfs/interface_bindings.h"
#include "boardsim/usbfs/transfer_scheduler.h"
#include "boardsim/usbfs/usbfs_bus_impl.h"
#include "boardsim/usbfs/usbfs_device.h"

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <umockdev.h>

namespace boardsim {

// One appearance of the device on the bus; replugging creates a new one, while
// handles opened on an earlier one keep getting ENODEV from it.
struct DeviceNode {
    int devnum = 0;
    std::string devnode;
    bool present = true;
    int fifo = -1;       // the /dev node's FIFO, kept full while nothing is reapable
    bool ready = false;  // FIFO drained (poll reports POLLOUT)
    Bindings bindings;

    DeviceNode() = default;
    DeviceNode(const DeviceNode &) = delete;
    DeviceNode &operator=(const DeviceNode &) = delete;
    ~DeviceNode();
};

struct UsbfsDevice::Impl {
    Impl(UsbFunction &fn, UsbfsOptions opts) : function(fn), options(opts), scheduler(opts.latency_us) {}

    UsbFunction &function;
    const UsbfsOptions options;
    UsbfsBus::Impl &bus = *UsbfsBus::instance().impl_;
    int port = 0;
    std::string syspath;

    // Guards the ioctl handler's access to this object; the device's
    // destructor clears `owner` under it so late ioctls get ENODEV.
    struct Dispatch {
        std::mutex mutex;
        Impl *owner = nullptr;
    };
    GObjectRef<UMockdevIoctlBase> handler;
    // Shared with the handler's signal connections, which may outlive the device.
    std::shared_ptr<Dispatch> dispatch = std::make_shared<Dispatch>();

    std::mutex plug_mutex;  // serialises plug/unplug; taken before `mutex`

    mutable std::mutex mutex;  // everything below
    std::vector<std::unique_ptr<DeviceNode>> nodes;
    std::map<DeviceNode *, std::deque<Urb>> done;  // completed, waiting to be reaped
    DeviceNode *current = nullptr;                 // null while unplugged
    // Each open file and the node it opened (null if it opened no present
    // node); each holds a reference to the client, dropped once seen closed.
    struct OpenFile {
        GObjectRef<UMockdevIoctlClient> client;
        DeviceNode *node = nullptr;
    };
    std::map<UMockdevIoctlClient *, OpenFile> clients;
    int last_devnum = 0;
    UsbIdentity identity;
    TransferScheduler scheduler;
    UsbfsCounters counters;
    long transfers_started = 0;  // on 0x02 and 0x81, for unplug_at_transfer
    std::set<unsigned long> reported_ioctls;

    std::thread timer;
    std::condition_variable wake;
    bool stopping = false;

    // ------------------------------------------- plugging (usbfs_device.cpp)
    void plug();
    // Returns the node that left the bus, or null if the device was not plugged.
    DeviceNode *unplug_locked();
    void unplug();
    void replug();
    void update_ready_locked(DeviceNode *node);
    DeviceNode *present_node_locked(const char *devnode);
    DeviceNode *node_of_locked(UMockdevIoctlClient *client);
    void forget_closed_clients_locked();
    void prune_nodes_locked();
    void forget_client_locked(const void *client);
    // Tells the trace, if any, of a URB submitted ('S'), completed ('C') or
    // refused with -status ('E').
    void trace_locked(const Urb &urb, char event, int devnum, int refused = 0);

    // -------------------------------------- completions (usbfs_completion.cpp)
    void changed_locked(std::unique_lock<std::mutex> &lock);
    // Completes every transfer that is due, in order of due time; returns when
    // the next one will be, if any is waiting only for time.
    std::optional<Clock::time_point> pump(std::unique_lock<std::mutex> &lock);
    void finish_locked(Urb &urb);
    void complete_out(Urb &urb, std::unique_lock<std::mutex> &lock);
    void complete_in_locked(Urb &urb);
    void complete_control_locked(Urb &urb);
    void timer_loop();

    // --------------------------------------------------- ioctls (usbfs_ioctl.cpp)
    struct Answer {
        long result;
        int error;
    };
    static Answer ok(long result = 0) { return {result, 0}; }
    static Answer err(int e) { return {-1, e}; }

    // Handles one ioctl; never waits for anything but this object's lock.
    Answer handle(UMockdevIoctlClient *client);
    Answer submit(UMockdevIoctlClient *client, UMockdevIoctlData *arg);
    Answer reap(UMockdevIoctlClient *client, UMockdevIoctlData *arg);
    Answer discard(UMockdevIoctlClient *client, DeviceNode *node, UMockdevIoctlData *arg,
                   std::unique_lock<std::mutex> &lock);
    Answer claim_ioctl_locked(DeviceNode *node, UMockdevIoctlClient *client, unsigned long request,
                              UMockdevIoctlData *arg);
    Answer disconnect_claim_locked(DeviceNode *node, const void *client, UMockdevIoctlData *arg);
    Answer get_driver_locked(DeviceNode *node, UMockdevIoctlData *arg);
    Answer driver_ioctl_locked(DeviceNode *node, UMockdevIoctlData *arg);

    // GLib entry points, on umockdev's worker thread.
    void connect_signals();
    static gboolean on_ioctl(UMockdevIoctlBase *, UMockdevIoctlClient *client, gpointer data);
    static void on_client_connected(UMockdevIoctlBase *, UMockdevIoctlClient *client, gpointer data);
};

}  // namespace boardsim
