#include "shell/device_watcher.h"

#include <QSocketNotifier>

#include <libudev.h>

#include <cstring>

namespace quillfen {

DeviceWatcher::DeviceWatcher(QObject *parent) : QObject(parent) {}

DeviceWatcher::~DeviceWatcher() {
    delete notifier_;
    if (monitor_ != nullptr)
        udev_monitor_unref(monitor_);
    if (udev_ != nullptr)
        udev_unref(udev_);
}

bool DeviceWatcher::Start() {
    if (monitor_ != nullptr)
        return true;
    udev_ = udev_new();
    if (udev_ == nullptr)
        return false;
    // "udev" events come after the rules have run, so the device node already
    // has the permissions the station needs to open it.
    monitor_ = udev_monitor_new_from_netlink(udev_, "udev");
    if (monitor_ == nullptr || udev_monitor_filter_add_match_subsystem_devtype(monitor_, "usb", "usb_device") < 0 ||
        udev_monitor_enable_receiving(monitor_) < 0)
        return false;
    notifier_ = new QSocketNotifier(udev_monitor_get_fd(monitor_), QSocketNotifier::Read);
    connect(notifier_, &QSocketNotifier::activated, this, &DeviceWatcher::ReadEvents);
    return true;
}

void DeviceWatcher::ReadEvents() {
    // The socket does not block: drain everything that is queued.
    while (udev_device *device = udev_monitor_receive_device(monitor_)) {
        const char *action = udev_device_get_action(device);
        const char *type = udev_device_get_devtype(device);
        const bool wholeDevice = type != nullptr && std::strcmp(type, "usb_device") == 0;
        const bool added = action != nullptr && std::strcmp(action, "add") == 0;
        const bool removed = action != nullptr && std::strcmp(action, "remove") == 0;
        udev_device_unref(device);
        if (wholeDevice && (added || removed))
            emit deviceChanged(added ? DeviceEvent::Arrival : DeviceEvent::RemoveComplete);
    }
}

}  // namespace quillfen
