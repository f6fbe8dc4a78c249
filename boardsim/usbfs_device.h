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

#include "boardsim/usb_function.h"

#include <memory>
#include <string>

namespace boardsim {

// Re-executes the running program with LD_PRELOAD=libumockdev-preload.so.0
// unless that library is already loaded. Returns only when it is; exits with
// 127 if the re-exec fails.
void ensure_preloaded(char **argv);

// The emulated bus: the umockdev testbed with a root hub on bus 1 and nothing
// else, so until a UsbfsDevice is added libusb sees no bridge at all.
//
// There is one per process, created on the first call to instance() and kept
// until the process exits; it sets $UMOCKDEV_DIR. Create it before libusb_init()
// or udev_new() so that those see the emulated /sys from the start. Throws
// std::runtime_error if the umockdev preload library is not interposing.
class UsbfsBus {
public:
    static UsbfsBus &instance();

    // The testbed's root directory (the value of $UMOCKDEV_DIR).
    std::string root_dir() const;

    UsbfsBus(const UsbfsBus &) = delete;
    UsbfsBus &operator=(const UsbfsBus &) = delete;

    struct Impl;

private:
    UsbfsBus();
    ~UsbfsBus();
    friend class UsbfsDevice;
    std::unique_ptr<Impl> impl_;
};

struct UsbfsOptions {
    int busnum = 1;
    int devnum = 0;               // device number at the first plug; 0 = the bus picks one
    int latency_us = 0;           // every transfer takes at least this long, per endpoint
    long unplug_at_transfer = 0;  // unplug when this transfer on 0x02/0x81 (from 1) starts; 0 = never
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
// interface 0 (HID, interrupt IN 0x81 and OUT 0x02, 64 bytes) and interface 1
// (HID, interrupt IN 0x83, which never delivers data). Every OUT transfer on
// 0x02 is handed to function.on_out(); its replies are queued for IN transfers
// on 0x81. An IN transfer with nothing queued waits until a reply arrives, the
// host cancels it (a libusb time-out) or the device is unplugged.
//
// on_out() is called one report at a time and never while the emulation's own
// lock is held: on umockdev's ioctl thread when latency_us is 0, otherwise on
// the device's timer thread.
//
// Latency: with latency_us > 0 each transfer completes no earlier than
// latency_us after it was submitted or after the previous completion on its
// endpoint, whichever is later; a reply is not available before the OUT
// transfer that caused it has completed.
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

    UsbfsCounters counters() const;
    void reset_counters();

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace boardsim
