// The emulated USB bus the usbfs emulation puts its devices on.
#pragma once

#include <memory>
#include <string>

namespace boardsim {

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

    // Takes bus `busnum`'s root hub off the emulated /sys (with a "remove"
    // uevent), so that with no other bus a host lists no USB device at all, as
    // on a machine without USB controllers. Throws std::logic_error while a
    // device is plugged into that bus. add_root_hub puts it back; plugging a
    // device into the bus also does.
    void remove_root_hub(int busnum);
    void add_root_hub(int busnum);

    UsbfsBus(const UsbfsBus &) = delete;
    UsbfsBus &operator=(const UsbfsBus &) = delete;

    struct Impl;

private:
    UsbfsBus();
    ~UsbfsBus();
    friend class UsbfsDevice;
    std::unique_ptr<Impl> impl_;
};

}  // namespace boardsim
