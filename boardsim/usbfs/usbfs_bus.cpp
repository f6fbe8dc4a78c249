/*
 * Keeps the process's single umockdev testbed and the tables of hubs, device numbers and ports
 * that go with it. The public methods that change the bus take the mutex and call the _locked
 * helpers, which do not lock by themselves. A hub must exist before devices join its bus and can
 * leave only after they are gone, and the device number tables are what enforces the latter.
 */
#include "boardsim/usbfs/usbfs_bus.h"

#include "boardsim/usbfs/preload.h"
#include "boardsim/usbfs/usb_descriptors.h"
#include "boardsim/usbfs/umockdev_record.h"
#include "boardsim/usbfs/usbfs_bus_impl.h"

#include <stdexcept>

namespace boardsim {
namespace {
constexpr int MAX_DEVNUM = 127;  // USB addresses 1 to 127
}

void UsbfsBus::Impl::add_from_string_locked(const std::string &text) {
    GError *error = nullptr;
    if (!umockdev_testbed_add_from_string(testbed.get(), text.c_str(), &error))
        throw_glib_error("cannot add device", error);
}

void UsbfsBus::Impl::ensure_hub_locked(int busnum) {
    // insert() reports whether the bus was new, so a repeated call does nothing.
    if (!hubs.insert(busnum).second)
        return;
    UsbDeviceRecord hub;
    hub.syspath = hub_syspath(busnum);
    hub.busnum = busnum;
    hub.devnum = 1;
    hub.speed = 480;
    hub.vendor = HUB_VENDOR;
    hub.product = HUB_PRODUCT;
    hub.bcd_device = HUB_BCD_DEVICE;
    hub.descriptors = root_hub_descriptors();
    // The device goes into the testbed before the uevent, so a listener that reacts to "add" finds
    // its /sys entry.
    add_from_string_locked(hub.text());
    umockdev_testbed_uevent(testbed.get(), hub.syspath.c_str(), "add");
    devnums[busnum].insert(1);
    // The counter outlives the hub: after a removal and a new add, numbering carries on instead of
    // returning to 2.
    if (!next_devnum.count(busnum))
        next_devnum[busnum] = 2;
}

void UsbfsBus::Impl::remove_hub_locked(int busnum) {
    if (!hubs.count(busnum))
        return;
    // The hub itself holds number 1, so a second entry means a device.
    if (devnums[busnum].size() > 1)
        throw std::logic_error("usbfs emulation: devices are still plugged into this bus");
    const std::string path = hub_syspath(busnum);
    umockdev_testbed_uevent(testbed.get(), path.c_str(), "remove");
    umockdev_testbed_remove_device(testbed.get(), path.c_str());
    devnums[busnum].erase(1);
    hubs.erase(busnum);
}

int UsbfsBus::Impl::take_devnum_locked(int busnum, int wanted) {
    std::set<int> &used = devnums[busnum];
    // A wish for 1, for a number outside the range or for one in use is not an error; it falls
    // through to the search.
    if (wanted > 1 && wanted <= MAX_DEVNUM && !used.count(wanted)) {
        used.insert(wanted);
        next_devnum[busnum] = wanted >= MAX_DEVNUM ? 1 : wanted + 1;
        return wanted;
    }
    int n = next_devnum.count(busnum) ? next_devnum[busnum] : 1;
    // At most 127 steps visit each number once. With the start at 127 and 1 and 127 in use, it
    // tries 127, 1 and 2, returns 2 and stores 3 as the next start.
    for (int tries = 0; tries < MAX_DEVNUM; ++tries, n = n >= MAX_DEVNUM ? 1 : n + 1) {
        if (used.count(n))
            continue;
        used.insert(n);
        next_devnum[busnum] = n >= MAX_DEVNUM ? 1 : n + 1;
        return n;
    }
    throw std::runtime_error("usbfs emulation: no free device number on the bus");
}

int UsbfsBus::Impl::take_port_locked(int busnum) {
    std::set<int> &used = ports[busnum];
    int port = 1;
    // Takes the lowest free port: with 1 and 3 in use it returns 2.
    while (used.count(port))
        ++port;
    used.insert(port);
    return port;
}

UsbfsBus::UsbfsBus() : impl_(std::make_unique<Impl>()) {
    impl_->testbed = GObjectRef<UMockdevTestbed>::adopt(umockdev_testbed_new());  // sets $UMOCKDEV_DIR
    // Only meaningful once $UMOCKDEV_DIR is set, and cached after the first call.
    if (!umockdev_in_mock_environment()) {
        impl_->testbed.reset();
        throw std::runtime_error(
            std::string("usbfs emulation: ") + PRELOAD_LIBRARY +
            " is not interposing; link it first or call ensure_preloaded(argv) in main()");
    }
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->ensure_hub_locked(1);
}

UsbfsBus::~UsbfsBus() = default;  // dropping the testbed removes the temporary /sys and /dev

UsbfsBus &UsbfsBus::instance() {
    // Constructed on the first call, once even if threads race here; if the constructor throws,
    // the next call tries again.
    static UsbfsBus bus;
    return bus;
}

void UsbfsBus::remove_root_hub(int busnum) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->remove_hub_locked(busnum);
}

void UsbfsBus::add_root_hub(int busnum) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->ensure_hub_locked(busnum);
}

std::string UsbfsBus::root_dir() const { return take_gstring(umockdev_testbed_get_root_dir(impl_->testbed.get())); }

}  // namespace boardsim
