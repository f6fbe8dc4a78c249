// Tells the window when a whole USB device arrives or goes away, from a
// libudev netlink monitor read on the window's thread.
//
// Only devices of type "usb_device" count: opening the bridge detaches the
// kernel's HID driver from its interfaces, which fires interface and hidraw
// events; reacting to those would reconnect the station in a loop.
#pragma once

#include <QObject>

class QSocketNotifier;
struct udev;
struct udev_monitor;

namespace quillfen {

enum class DeviceEvent { Arrival, RemoveComplete };

class DeviceWatcher : public QObject {
    Q_OBJECT

public:
    explicit DeviceWatcher(QObject *parent = nullptr);
    ~DeviceWatcher() override;

    // Starts listening; false when the monitor cannot be set up.
    bool Start();

signals:
    void deviceChanged(quillfen::DeviceEvent event);

private:
    void ReadEvents();

    udev *udev_ = nullptr;
    udev_monitor *monitor_ = nullptr;
    QSocketNotifier *notifier_ = nullptr;
};

}  // namespace quillfen
