#include "boardsim/usbfs/usbfs_device.h"

#include "boardsim/usbfs/umockdev_record.h"
#include "boardsim/usbfs/usb_descriptors.h"
#include "boardsim/usbfs/usbfs_device_impl.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace boardsim {

DeviceNode::~DeviceNode() {
    if (fifo >= 0)
        close(fifo);
}

// ------------------------------------------------------------------ plugging

void UsbfsDevice::Impl::plug() {
    UsbIdentity id = function.identity();
    DeviceNode *node;
    {
        std::lock_guard<std::mutex> bus_lock(bus.mutex);
        bus.ensure_hub_locked(options.busnum);
        if (port == 0) {
            port = bus.take_port_locked(options.busnum);
            syspath = port_syspath(options.busnum, port);
        }
        const int wanted = nodes.empty() ? options.devnum : 0;
        auto fresh = std::make_unique<DeviceNode>();
        fresh->devnum = bus.take_devnum_locked(options.busnum, wanted);
        fresh->devnode = devnode_of(options.busnum, fresh->devnum);
        node = fresh.get();
        std::lock_guard<std::mutex> lock(mutex);
        prune_nodes_locked();
        nodes.push_back(std::move(fresh));
        last_devnum = node->devnum;
        current = node;
        identity = id;
        scheduler.clear();
    }

    std::lock_guard<std::mutex> bus_lock(bus.mutex);
    GError *error = nullptr;
    // The handler must be in place before the device (and its "add") exists.
    if (!umockdev_testbed_attach_ioctl(bus.testbed.get(), node->devnode.c_str(), handler.get(), &error))
        throw_glib_error("cannot attach the ioctl handler", error);
    UsbDeviceRecord r;
    r.syspath = syspath;
    r.busnum = options.busnum;
    r.devnum = node->devnum;
    r.vendor = id.vendor_id;
    r.product = id.product_id;
    r.bcd_device = BRIDGE_BCD_DEVICE;
    r.manufacturer = id.manufacturer;
    r.product_name = id.product;
    r.descriptors = bridge_device_descriptor(id);
    std::vector<uint8_t> config = bridge_configuration();
    r.descriptors.insert(r.descriptors.end(), config.begin(), config.end());
    bus.add_from_string_locked(r.text());

    // The testbed's node is a plain file, always ready for poll(), so
    // libusb would spin on REAPURBNDELAY. A FIFO that is kept full while
    // nothing is reapable makes its poll() sleep until there is.
    const std::string file = UsbfsBus::instance().root_dir() + node->devnode;
    int fifo = -1;
    if (unlink(file.c_str()) != 0 || mkfifo(file.c_str(), 0666) != 0 ||
        (fifo = open(file.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC)) < 0)
        throw std::runtime_error("usbfs emulation: cannot make the device node a FIFO: " +
                                 std::string(strerror(errno)));
    fcntl(fifo, F_SETPIPE_SZ, 4096);
    std::lock_guard<std::mutex> lock(mutex);
    node->fifo = fifo;
    node->ready = true;  // force the first update to fill it
    update_ready_locked(node);
    if (options.trace != nullptr)
        for (const UrbEvent &event : plug_in_enumeration(id, options.busnum, node->devnum,
                                                          std::chrono::system_clock::now()))
            options.trace->record(event);
}

DeviceNode *UsbfsDevice::Impl::unplug_locked() {
    DeviceNode *node = current;
    if (node == nullptr)
        return nullptr;
    node->present = false;
    current = nullptr;
    for (Pipe *pipe : {&scheduler.control, &scheduler.out, &scheduler.in, &scheduler.in_aux}) {
        for (Urb &urb : pipe->queue) {
            urb.fail(-ESHUTDOWN);  // what the kernel reports for a vanished device
            trace_locked(urb, usbmon::COMPLETE, urb.node->devnum);
            done[urb.node].push_back(std::move(urb));
        }
        pipe->queue.clear();
    }
    scheduler.replies.clear();
    update_ready_locked(node);
    return node;
}

void UsbfsDevice::Impl::unplug() {
    std::lock_guard<std::mutex> plug_lock(plug_mutex);
    std::string devnode;
    int devnum = 0;
    {
        std::lock_guard<std::mutex> lock(mutex);
        DeviceNode *node = unplug_locked();
        if (node == nullptr)
            return;
        // The node may be pruned as soon as the lock is given up.
        devnode = node->devnode;
        devnum = node->devnum;
    }
    std::lock_guard<std::mutex> bus_lock(bus.mutex);
    // The uevent is built from the device's sysfs entry: send it first.
    umockdev_testbed_uevent(bus.testbed.get(), syspath.c_str(), "remove");
    umockdev_testbed_remove_device(bus.testbed.get(), syspath.c_str());
    // Handles already open keep their connection; no new opens.
    umockdev_testbed_detach_ioctl(bus.testbed.get(), devnode.c_str(), nullptr);
    bus.devnums[options.busnum].erase(devnum);
}

void UsbfsDevice::Impl::replug() {
    std::lock_guard<std::mutex> plug_lock(plug_mutex);
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (current != nullptr)
            return;
    }
    plug();
}

// ----------------------------------------------------------------- readiness

void UsbfsDevice::Impl::update_ready_locked(DeviceNode *node) {
    const bool ready = !done[node].empty();
    if (node->fifo < 0 || ready == node->ready)
        return;
    node->ready = ready;
    char buf[4096];
    if (ready) {
        while (read(node->fifo, buf, sizeof buf) > 0) {
        }
    } else {
        std::memset(buf, 0, sizeof buf);
        while (write(node->fifo, buf, sizeof buf) > 0) {
        }
    }
}

// ---------------------------------------------------------------- open files

// The node a file opened is the one present under its path at the time;
// a node that has left the bus is never found again, even when a later
// node gets the same number and path.
DeviceNode *UsbfsDevice::Impl::present_node_locked(const char *devnode) {
    for (auto &node : nodes)
        if (node->present && node->devnode == devnode)
            return node.get();
    return nullptr;
}

DeviceNode *UsbfsDevice::Impl::node_of_locked(UMockdevIoctlClient *client) {
    auto it = clients.find(client);
    return it == clients.end() ? nullptr : it->second.node;
}

// umockdev signals nothing when a client closes its file descriptor, so
// each ioctl first forgets the clients whose connection has closed: their
// waiting transfers (which must not take replies) and interface claims.
void UsbfsDevice::Impl::forget_closed_clients_locked() {
    bool forgot = false;
    for (auto it = clients.begin(); it != clients.end();) {
        UMockdevIoctlClient *client = it->first;
        if (umockdev_ioctl_client_get_connected(client)) {
            ++it;
            continue;
        }
        forget_client_locked(client);
        it = clients.erase(it);  // drops the reference
        forgot = true;
    }
    if (forgot)
        prune_nodes_locked();
}

// Drops the nodes that have left the bus once no open file refers to
// them and nothing of theirs waits to be reaped, so that many replugs
// keep no FIFOs open.
void UsbfsDevice::Impl::prune_nodes_locked() {
    for (auto it = nodes.begin(); it != nodes.end();) {
        DeviceNode *node = it->get();
        const bool referred = std::any_of(clients.begin(), clients.end(),
                                          [&](const auto &entry) { return entry.second.node == node; });
        auto waiting = done.find(node);
        if (node->present || referred || (waiting != done.end() && !waiting->second.empty())) {
            ++it;
            continue;
        }
        if (waiting != done.end())
            done.erase(waiting);
        it = nodes.erase(it);
    }
}

void UsbfsDevice::Impl::forget_client_locked(const void *client) {
    auto drop = [&](std::deque<Urb> &queue) {
        queue.erase(std::remove_if(queue.begin(), queue.end(), [&](const Urb &u) { return u.client == client; }),
                    queue.end());
    };
    for (Pipe *pipe : {&scheduler.control, &scheduler.out, &scheduler.in, &scheduler.in_aux})
        drop(pipe->queue);
    for (auto &[node, queue] : done) {
        drop(queue);
        update_ready_locked(node);
    }
    for (auto &node : nodes)
        release_all(node->bindings, client);
    wake.notify_one();
}

// ------------------------------------------------------------------ the class

UsbfsDevice::UsbfsDevice(UsbFunction &function, Options options)
    : impl_(std::make_unique<Impl>(function, options)) {
    Impl &d = *impl_;
    d.handler = GObjectRef<UMockdevIoctlBase>::adopt(umockdev_ioctl_base_new());
    d.dispatch->owner = &d;
    d.connect_signals();
    try {
        std::lock_guard<std::mutex> plug_lock(d.plug_mutex);
        d.plug();
    } catch (...) {
        {
            std::lock_guard<std::mutex> lock(d.dispatch->mutex);
            d.dispatch->owner = nullptr;
        }
        d.handler.reset();
        throw;
    }
    if (d.scheduler.paced())
        d.timer = std::thread([&d] { d.timer_loop(); });
}

UsbfsDevice::~UsbfsDevice() {
    Impl &d = *impl_;
    d.unplug();
    if (d.timer.joinable()) {
        {
            std::lock_guard<std::mutex> lock(d.mutex);
            d.stopping = true;
        }
        d.wake.notify_one();
        d.timer.join();
    }
    {
        std::lock_guard<std::mutex> lock(d.dispatch->mutex);
        d.dispatch->owner = nullptr;
    }
    d.handler.reset();  // clients still connected keep it (and the dispatch) alive
    {
        std::lock_guard<std::mutex> lock(d.mutex);
        d.done.clear();
        d.clients.clear();
        d.nodes.clear();
    }
    std::lock_guard<std::mutex> bus_lock(d.bus.mutex);
    d.bus.ports[d.options.busnum].erase(d.port);
}

void UsbfsDevice::unplug() { impl_->unplug(); }

void UsbfsDevice::replug() { impl_->replug(); }

bool UsbfsDevice::plugged() const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->current != nullptr;
}

int UsbfsDevice::busnum() const { return impl_->options.busnum; }

int UsbfsDevice::devnum() const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->last_devnum;
}

std::string UsbfsDevice::devnode() const { return devnode_of(busnum(), devnum()); }

std::string UsbfsDevice::syspath() const { return impl_->syspath; }

std::string UsbfsDevice::driver(int interface) const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    if (impl_->current == nullptr || interface < 0 || interface >= INTERFACES)
        return "";
    return impl_->current->bindings[size_t(interface)].name();
}

UsbfsCounters UsbfsDevice::counters() const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->counters;
}

void UsbfsDevice::reset_counters() {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->counters = UsbfsCounters();
}

}  // namespace boardsim
