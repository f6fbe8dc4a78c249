// The usbfs emulation: puts a UsbFunction on an emulated USB bus so that the
// real libusb (and libudev) in this process or in child processes enumerate,
// open and talk to it as if it were plugged in.
//
// It is built on umockdev: the testbed fakes /sys and /dev/bus/usb, and an
// ioctl handler answers the usbdevfs ioctls libusb issues on the device node.
// The process must run with libumockdev-preload interposing from its first
// instruction: link it as the first needed library (the test binaries do) or
// call ensure_preloaded(argv) first thing in main(). Child processes inherit
// LD_PRELOAD and UMOCKDEV_DIR and reach the same bus.
#pragma once

#include "boardsim/usbfs/preload.h"
#include "boardsim/usbfs/urb_trace.h"
#include "boardsim/usb_function.h"
#include "boardsim/usbfs/usbfs_bus.h"

#include <memory>
#include <string>

namespace boardsim {

struct UsbfsOptions {
    int busnum = 1;
    int devnum = 0;               // device number at the first plug; 0 = the bus picks one
    int latency_us = 0;           // every transfer takes at least this long, per endpoint
    long unplug_at_transfer = 0;  // unplug when this transfer on 0x02/0x81 (from 1) starts; 0 = never
    // Told of every URB of the device and of the kernel's enumeration at each
    // plug-in; must outlive the device. Null: no trace.
    UrbTrace *trace = nullptr;
};

// USB-level counts. Reset by reset_counters(); the count that unplug_at_transfer
// watches is kept apart and never reset.
struct UsbfsCounters {
    long out_transfers = 0;      // OUT reports handed to the function (EP 0x02)
    long in_transfers = 0;       // IN transfers on EP 0x81 completed from a queued reply
    long in_cancelled = 0;       // IN transfers on EP 0x81 cancelled before any reply (host time-outs)
    long control_transfers = 0;  // control transfers on endpoint 0
};

// One device on the emulated bus, serving `function`, which must outlive it.
//
// Descriptors come from function.identity(): a full-speed device with
// interface 0 (HID, interrupt IN 0x83, which never delivers data) and
// interface 1 (HID, interrupt IN 0x81 and OUT 0x02, 64 bytes). Every OUT
// transfer on 0x02 is handed to function.on_out(); its replies are queued for
// IN transfers on 0x81. An IN transfer with nothing queued waits until a reply
// arrives, the host cancels it (a libusb time-out) or the device is unplugged.
//
// Interfaces follow the host's rules: at plug-in the kernel's HID driver is
// bound to both, so claiming one fails with EBUSY until it is detached
// (USBDEVFS_DISCONNECT, or DISCONNECT_CLAIM as libusb's automatic detach
// does); releasing or closing gives a claim up without binding a driver
// again, which only USBDEVFS_CONNECT does (libusb sends it when an interface
// is released with automatic detach on). A transfer on an interface this
// file has not claimed claims it on the way if it is free, and fails with
// EBUSY when the HID driver or another file holds it.
//
// A file keeps the device node it opened: after a replug, even under the
// same number and path, the old handle gets ENODEV and never the new node.
//
class UsbfsDevice {
public:
    using Options = UsbfsOptions;

    // Adds the device to UsbfsBus::instance() and sends its "add" uevent.
    explicit UsbfsDevice(UsbFunction &function, Options options = Options());
    // Unplugs the device if it is still plugged.
    ~UsbfsDevice();

    UsbfsDevice(const UsbfsDevice &) = delete;
    UsbfsDevice &operator=(const UsbfsDevice &) = delete;

    // Like pulling the cable: pending transfers complete with -ESHUTDOWN, every
    // later ioctl on open handles fails with ENODEV, queued replies are lost,
    // the device leaves /sys and /dev and a "remove" uevent is sent. Safe from
    // any thread; does nothing when already unplugged.
    void unplug();
    // Plugs the device back in under the next free device number and sends
    // "add"; hosts must open it again. Does nothing when plugged.
    void replug();
    bool plugged() const;

    int busnum() const;
    int devnum() const;           // the current (or last) device number
    std::string devnode() const;  // /dev/bus/usb/BBB/DDD
    std::string syspath() const;  // /sys/devices/.../B-P

    // The driver bound to an interface of the present device: "usbhid",
    // "usbfs" (claimed by a host's file), or "" (none, or not plugged).
    std::string driver(int interface) const;

    UsbfsCounters counters() const;
    void reset_counters();

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace boardsim
