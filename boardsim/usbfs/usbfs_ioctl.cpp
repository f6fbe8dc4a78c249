// The usbdevfs ioctls libusb issues on the emulated device node, answered as
// the kernel's usbfs does.
#include "boardsim/usbfs/usb_descriptors.h"
#include "boardsim/usbfs/usbfs_device_impl.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include <linux/usbdevice_fs.h>
#include <sys/ioctl.h>

namespace boardsim {
namespace {

using Data = GObjectRef<UMockdevIoctlData>;

// The client's memory at the argument (or at offset in it), size bytes; null
// when the client's memory cannot be read.
Data resolve(UMockdevIoctlData *arg, size_t offset, size_t size) {
    // The returned object becomes owned by the Data, so it is released when the Data goes out of
    // scope. The error detail is dropped: callers see only null and answer EFAULT.
    return Data::adopt(umockdev_ioctl_data_resolve(arg, offset, size, nullptr));
}

// The interface a URB needs claimed, as usbfs works it out: the one its
// endpoint belongs to, or for a standard or class control request to an
// interface or endpoint, that one; -1 for none (requests to the device).
int interface_needed(const usbdevfs_urb &u, const std::vector<uint8_t> &setup) {
    if (u.type != USBDEVFS_URB_TYPE_CONTROL)
        return interface_of_endpoint(u.endpoint);
    // The length test protects the read of setup[4] below. Bits 5 and 6 of the first setup byte
    // give the request type: 0xC0 & 0x60 is 0x40, a vendor request, so it needs no claim.
    if (setup.size() < 8 || (setup[0] & 0x60) == 0x40)  // vendor requests are not checked
        return -1;
    // The low five bits name the recipient, and setup[4] is the low byte of wIndex. A class
    // request starting with 0x21 passes the vendor test (0x20), has recipient 1, and so needs the
    // interface numbered in setup[4].
    switch (setup[0] & 0x1F) {
    case 1: return setup[4];                         // interface
    case 2: return interface_of_endpoint(setup[4]);  // endpoint
    default: return -1;
    }
}

}  // namespace

// Runs with the dispatch mutex held by on_ioctl. Submitting and reaping lock `mutex` for
// themselves; every other request is answered with it held and only for a node still present.
UsbfsDevice::Impl::Answer UsbfsDevice::Impl::handle(UMockdevIoctlClient *client) {
    const unsigned long request = umockdev_ioctl_client_get_request(client);
    UMockdevIoctlData *arg = umockdev_ioctl_client_get_arg(client);
    {
        // The scope ends before the dispatch below because submit() and reap() lock this
        // non-recursive mutex again.
        std::lock_guard<std::mutex> lock(mutex);
        forget_closed_clients_locked();
    }

    if (request == USBDEVFS_SUBMITURB)
        return submit(client, arg);
    // Reaping comes before the check for a present node, so a file can still collect the transfers
    // that unplugging completed.
    if (request == USBDEVFS_REAPURBNDELAY || request == USBDEVFS_REAPURB)
        return reap(client, arg);  // REAPURB cannot block here: it acts like NDELAY

    std::unique_lock<std::mutex> lock(mutex);
    // The node is the one recorded when the file connected. After a replug an old handle still
    // maps to its old node, whose `present` is false, and gets ENODEV.
    DeviceNode *node = node_of_locked(client);
    if (node == nullptr || !node->present)
        return err(ENODEV);

    switch (request) {
    case USBDEVFS_GET_CAPABILITIES: {
        Data caps = resolve(arg, 0, sizeof(uint32_t));
        if (!caps)
            return err(EFAULT);
        // REAP_AFTER_DISCONNECT is a promise that reap() keeps: it hands out finished URBs of a
        // vanished node before it answers ENODEV.
        const uint32_t value = USBDEVFS_CAP_BULK_CONTINUATION | USBDEVFS_CAP_NO_PACKET_SIZE_LIM |
                               USBDEVFS_CAP_REAP_AFTER_DISCONNECT | USBDEVFS_CAP_ZERO_PACKET;
        std::memcpy(caps->data, &value, sizeof value);
        return ok();
    }
    case USBDEVFS_CLAIMINTERFACE:
    case USBDEVFS_RELEASEINTERFACE:
        return claim_ioctl_locked(node, client, request, arg);
    case USBDEVFS_DISCONNECT_CLAIM:
        return disconnect_claim_locked(node, client, arg);
    case USBDEVFS_GETDRIVER:
        return get_driver_locked(node, arg);
    case USBDEVFS_IOCTL:
        return driver_ioctl_locked(node, arg);
    case USBDEVFS_DISCARDURB:
        return discard(client, node, arg, lock);
    // These succeed without reading their argument or changing any state: a reset, for instance,
    // leaves claims and queued transfers as they were.
    case USBDEVFS_SETINTERFACE:
    case USBDEVFS_SETCONFIGURATION:
    case USBDEVFS_CLEAR_HALT:
    case USBDEVFS_RESETEP:
    case USBDEVFS_RESET:
        return ok();
    default:
        // insert() reports true only for a new element, so each unknown request is printed once
        // per device, however often a host retries it.
        if (reported_ioctls.insert(request).second)
            fprintf(stderr, "usbfs emulation: ioctl 0x%lx is not emulated\n", request);
        return err(ENOTTY);
    }
}

// --------------------------------------------------------------------- URBs

UsbfsDevice::Impl::Answer UsbfsDevice::Impl::submit(UMockdevIoctlClient *client, UMockdevIoctlData *arg) {
    // Copy the client's URB and its buffer before taking the lock: each
    // resolve is a round trip to the client.
    Data data = resolve(arg, 0, sizeof(usbdevfs_urb));
    if (!data)
        return err(EFAULT);
    auto *u = reinterpret_cast<usbdevfs_urb *>(data->data);
    // Must precede the cast to size_t below, which would turn -1 into an enormous size.
    if (u->buffer_length < 0)
        return err(EINVAL);
    if (u->buffer_length > 0 && !resolve(data.get(), offsetof(usbdevfs_urb, buffer), size_t(u->buffer_length)))
        return err(EFAULT);  // otherwise the URB keeps its resolved buffer
    Urb urb;
    urb.client = client;
    urb.submitted = Clock::now();
    urb.type = u->type;
    urb.endpoint = u->endpoint;
    if (u->buffer_length > 0) {
        // After the resolve above, this pointer refers to memory in this process, no longer to an
        // address in the client.
        const auto *buffer = static_cast<const uint8_t *>(u->buffer);
        urb.bytes.assign(buffer, buffer + u->buffer_length);
    }
    // Tells reap() whether to copy bytes back. Endpoint 0x81 has the direction bit itself; a
    // control URB uses endpoint 0, so its direction is the top bit of the first setup byte, as in
    // 0x80 or 0xA1.
    urb.reads = (u->endpoint & 0x80) ||
                (u->type == USBDEVFS_URB_TYPE_CONTROL && !urb.bytes.empty() && (urb.bytes[0] & 0x80));

    std::unique_lock<std::mutex> lock(mutex);
    // Looked up only now because the device may have been unplugged while the client's memory was
    // being copied.
    DeviceNode *node = node_of_locked(client);
    Pipe *pipe = nullptr;
    int error = 0;
    bool unplug_now = false;
    if (node == nullptr || !node->present)
        error = ENODEV;
    else if (u->type == USBDEVFS_URB_TYPE_CONTROL)
        pipe = u->endpoint == 0 && u->buffer_length >= 8 ? &scheduler.control : nullptr;
    else if (u->type == USBDEVFS_URB_TYPE_INTERRUPT || u->type == USBDEVFS_URB_TYPE_BULK)
        pipe = u->endpoint == EP_OUT ? &scheduler.out : u->endpoint == EP_IN ? &scheduler.in
             : u->endpoint == EP_IN_AUX ? &scheduler.in_aux : nullptr;
    // No pipe was found. A control URB with 4 bytes, too short for its setup packet, gives EINVAL;
    // an interrupt URB on an unknown endpoint such as 0x05 gives ENOENT.
    if (error == 0 && pipe == nullptr)
        error = u->type == USBDEVFS_URB_TYPE_CONTROL || u->endpoint == 0 ? EINVAL : ENOENT;
    if (error == 0) {
        // A transfer on an interface held by the HID driver or another
        // file is refused; on a free one it claims it for this file.
        const int number = interface_needed(*u, urb.bytes);
        if (number >= 0)
            error = check_interface(node->bindings, client, unsigned(number));
    }
    // Only transfers that passed the checks above count. With unplug_at_transfer at 3, two are
    // queued and the third gets ENODEV. The count is at least 1 here, so 0 never matches.
    if (error == 0 && (pipe == &scheduler.out || pipe == &scheduler.in)) {
        transfers_started += 1;
        if (transfers_started == options.unplug_at_transfer) {
            error = ENODEV;  // the cable goes as this transfer starts
            unplug_now = true;
        }
    }
    // The URB keeps the client's structure because reap() writes the results into it and discard()
    // compares its address. `u` stays valid, since the move changes the owner and not the memory.
    urb.data = std::move(data);
    if (error != 0) {
        if (node != nullptr)
            trace_locked(urb, usbmon::ERROR, node->devnum, error);
        // unplug() takes plug_mutex and then `mutex`, so calling it with the lock held would
        // deadlock.
        lock.unlock();
        if (unplug_now)
            unplug();
        return err(error);
    }
    // unplug_locked() uses this field to file the URB under the right node in `done`.
    urb.node = node;
    // Traced before the move empties `urb`, and before it is queued, so that the submission is
    // recorded ahead of its completion.
    trace_locked(urb, usbmon::SUBMIT, node->devnum);
    pipe->queue.push_back(std::move(urb));
    changed_locked(lock);
    return ok();
}

UsbfsDevice::Impl::Answer UsbfsDevice::Impl::reap(UMockdevIoctlClient *client, UMockdevIoctlData *arg) {
    Urb urb;
    {
        std::lock_guard<std::mutex> lock(mutex);
        DeviceNode *node = node_of_locked(client);
        if (node == nullptr)
            return err(ENODEV);
        std::deque<Urb> &queue = done[node];
        // Several files may share a node, so this takes the oldest finished URB of this client and
        // leaves the others' in place.
        auto it = std::find_if(queue.begin(), queue.end(), [&](const Urb &u) { return u.client == client; });
        // EAGAIN means nothing has finished yet. Once the node is gone and this file's URBs are
        // drained, ENODEV tells the host to stop.
        if (it == queue.end())
            return err(node->present ? EAGAIN : ENODEV);
        urb = std::move(*it);
        queue.erase(it);
        // Taking the node's last finished URB fills the FIFO again, so that poll() sleeps until
        // the next completion.
        update_ready_locked(node);
    }
    // No lock is needed from here on: the URB has left the queue and belongs to this call alone.
    auto *u = reinterpret_cast<usbdevfs_urb *>(urb.data->data);
    u->status = urb.status;
    u->actual_length = urb.actual_length;
    if (urb.reads && !urb.bytes.empty())
        std::memcpy(u->buffer, urb.bytes.data(), urb.bytes.size());
    // The argument is a `struct usbdevfs_urb **`: point it at the client's URB.
    Data pointer = resolve(arg, 0, sizeof(gpointer));
    if (!pointer)
        return err(EFAULT);
    umockdev_ioctl_data_set_ptr(pointer.get(), 0, urb.data.get());
    return ok();
}

UsbfsDevice::Impl::Answer UsbfsDevice::Impl::discard(UMockdevIoctlClient *client, DeviceNode *node,
                                                     UMockdevIoctlData *arg, std::unique_lock<std::mutex> &lock) {
    gulong address;  // the argument is the URB's address in the client
    std::memcpy(&address, arg->data, sizeof address);
    for (Pipe *pipe : {&scheduler.control, &scheduler.out, &scheduler.in, &scheduler.in_aux}) {
        auto it = std::find_if(pipe->queue.begin(), pipe->queue.end(), [&](const Urb &u) {
            // Both tests are needed, as two processes can have URBs at the same address.
            return u.client == client && u.data->client_addr == address;
        });
        if (it == pipe->queue.end())
            continue;
        Urb urb = std::move(*it);
        pipe->queue.erase(it);
        urb.fail(-ENOENT);  // what a killed URB reports
        if (pipe == &scheduler.in)
            counters.in_cancelled += 1;
        trace_locked(urb, usbmon::COMPLETE, node->devnum);
        // A cancelled URB is not dropped: the host still has to reap it, and then sees the -ENOENT
        // status.
        done[node].push_back(std::move(urb));
        update_ready_locked(node);
        changed_locked(lock);
        return ok();
    }
    return err(EINVAL);  // already completed, or not ours
}

// ------------------------------------------------------- interface bindings

UsbfsDevice::Impl::Answer UsbfsDevice::Impl::claim_ioctl_locked(DeviceNode *node, UMockdevIoctlClient *client,
                                                                unsigned long request, UMockdevIoctlData *arg) {
    Data data = resolve(arg, 0, sizeof(unsigned int));
    if (!data)
        return err(EFAULT);
    unsigned int number;
    std::memcpy(&number, data->data, sizeof number);
    // handle() sends only two requests here, so anything but a claim is a release.
    const int e = request == USBDEVFS_CLAIMINTERFACE ? claim_interface(node->bindings, client, number)
                                                     : release_interface(node->bindings, client, number);
    return e == 0 ? ok() : err(e);
}

// Detaching and claiming happen under one hold of `mutex`, so no other file can take the interface
// in between.
UsbfsDevice::Impl::Answer UsbfsDevice::Impl::disconnect_claim_locked(DeviceNode *node, const void *client,
                                                                     UMockdevIoctlData *arg) {
    Data data = resolve(arg, 0, sizeof(usbdevfs_disconnect_claim));
    if (!data)
        return err(EFAULT);
    usbdevfs_disconnect_claim dc;
    std::memcpy(&dc, data->data, sizeof dc);
    // The name comes from the client and may lack a terminator, which strcmp() below relies on.
    dc.driver[sizeof dc.driver - 1] = 0;
    if (dc.interface >= unsigned(INTERFACES))
        return err(EINVAL);
    const Binding &b = node->bindings[dc.interface];
    if (b.driver != Binding::Driver::None) {
        // With "usbfs" bound, EXCEPT_DRIVER naming "usbfs" gives EBUSY and leaves that claim
        // alone, while IF_DRIVER naming "usbhid" gives EBUSY because the names differ. With
        // neither flag, whatever is bound is detached.
        const bool same = std::strcmp(dc.driver, b.name()) == 0;
        if ((dc.flags & USBDEVFS_DISCONNECT_CLAIM_IF_DRIVER) && !same)
            return err(EBUSY);
        if ((dc.flags & USBDEVFS_DISCONNECT_CLAIM_EXCEPT_DRIVER) && same)
            return err(EBUSY);
        unbind_interface(node->bindings, dc.interface);
    }
    const int e = claim_interface(node->bindings, client, dc.interface);
    return e == 0 ? ok() : err(e);
}

UsbfsDevice::Impl::Answer UsbfsDevice::Impl::get_driver_locked(DeviceNode *node, UMockdevIoctlData *arg) {
    Data data = resolve(arg, 0, sizeof(usbdevfs_getdriver));
    if (!data)
        return err(EFAULT);
    auto *gd = reinterpret_cast<usbdevfs_getdriver *>(data->data);
    // The range test must come first, as it guards the index into the bindings.
    if (gd->interface >= unsigned(INTERFACES) || node->bindings[gd->interface].driver == Binding::Driver::None)
        return err(ENODATA);
    // Clearing the field and copying one byte less than its size leaves the name terminated.
    std::memset(gd->driver, 0, sizeof gd->driver);
    std::strncpy(gd->driver, node->bindings[gd->interface].name(), sizeof gd->driver - 1);
    return ok();
}

// USBDEVFS_IOCTL with USBDEVFS_DISCONNECT (detach the bound driver) or
// USBDEVFS_CONNECT (let a kernel driver bind again: 1 when the HID driver
// took the interface).
UsbfsDevice::Impl::Answer UsbfsDevice::Impl::driver_ioctl_locked(DeviceNode *node, UMockdevIoctlData *arg) {
    Data data = resolve(arg, 0, sizeof(usbdevfs_ioctl));
    if (!data)
        return err(EFAULT);
    usbdevfs_ioctl command;
    std::memcpy(&command, data->data, sizeof command);
    // Unlike the interface numbers in the other requests, this one is signed, so both ends are
    // checked before it is used as an index.
    if (command.ifno < 0 || command.ifno >= INTERFACES)
        return err(EINVAL);
    Binding &b = node->bindings[unsigned(command.ifno)];
    switch (command.ioctl_code) {
    case USBDEVFS_DISCONNECT:
        if (b.driver == Binding::Driver::None)
            return err(ENODATA);
        unbind_interface(node->bindings, unsigned(command.ifno));
        return ok();
    case USBDEVFS_CONNECT:
        if (b.driver != Binding::Driver::None)
            return err(EBUSY);
        // The kernel driver's binding has no owning file, hence the null client.
        b = Binding{Binding::Driver::Hid, nullptr};
        return ok(1);
    default:
        return err(ENOTTY);
    }
}

// ------------------------------------------------------- GLib entry points

namespace {
using Dispatch = UsbfsDevice::Impl::Dispatch;
// The signal data is a heap-allocated shared_ptr, not the Dispatch itself.
Dispatch *dispatch_of(gpointer data) { return static_cast<std::shared_ptr<Dispatch> *>(data)->get(); }
// GLib calls this when a connection's closure is destroyed, which gives up that connection's share
// of the Dispatch.
void free_dispatch(gpointer data, GClosure *) { delete static_cast<std::shared_ptr<Dispatch> *>(data); }
}  // namespace

void UsbfsDevice::Impl::connect_signals() {
    // Each connection gets a shared_ptr of its own, because free_dispatch deletes one per closure.
    g_signal_connect_data(handler.get(), "handle-ioctl", G_CALLBACK(on_ioctl),
                          new std::shared_ptr<Dispatch>(dispatch), free_dispatch, GConnectFlags(0));
    g_signal_connect_data(handler.get(), "client-connected", G_CALLBACK(on_client_connected),
                          new std::shared_ptr<Dispatch>(dispatch), free_dispatch, GConnectFlags(0));
}

gboolean UsbfsDevice::Impl::on_ioctl(UMockdevIoctlBase *, UMockdevIoctlClient *client, gpointer data) {
    Dispatch *dispatch = dispatch_of(data);
    // This answer stands when the device has been destroyed and `owner` is null.
    Answer answer = err(ENODEV);
    {
        // Held for the whole of handle(), so the destructor cannot clear `owner` and go on to free
        // the device while an ioctl is using it.
        std::lock_guard<std::mutex> lock(dispatch->mutex);
        if (dispatch->owner != nullptr)
            answer = dispatch->owner->handle(client);
    }
    // Reached on every path, since the client waits in its ioctl until it is completed. TRUE then
    // marks the signal as handled.
    umockdev_ioctl_client_complete(client, answer.result, answer.error);
    return TRUE;
}

void UsbfsDevice::Impl::on_client_connected(UMockdevIoctlBase *, UMockdevIoctlClient *client, gpointer data) {
    Dispatch *dispatch = dispatch_of(data);
    std::lock_guard<std::mutex> lock(dispatch->mutex);
    if (dispatch->owner == nullptr)
        return;
    Impl &d = *dispatch->owner;
    std::lock_guard<std::mutex> state(d.mutex);
    // The node is fixed at connection time; looking up the path at a later ioctl could find a
    // replugged device instead.
    DeviceNode *node = d.present_node_locked(umockdev_ioctl_client_get_devnode(client));
    // The shared reference keeps the client object alive, so its address, the map's key, cannot be
    // reused by another client while the entry exists. A null node is stored too, and its ioctls
    // get ENODEV.
    d.clients.emplace(client, OpenFile{GObjectRef<UMockdevIoctlClient>::share(client), node});
}

}  // namespace boardsim
