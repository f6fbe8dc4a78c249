// Which driver each interface of the emulated device is bound to, and the
// rules usbfs applies to claims: a file claims a free interface (one without
// a driver); an interface bound to the HID driver or claimed by another file
// is busy. Releasing or closing gives the claim up without binding any driver
// again; only the CONNECT ioctl does that.
#pragma once

#include "boardsim/usbfs/usb_descriptors.h"

#include <array>

namespace boardsim {

struct Binding {
    enum class Driver { None, Hid, Usbfs };
    Driver driver = Driver::Hid;  // bound at plug-in
    const void *owner = nullptr;  // the claiming client, with Usbfs

    // "usbhid", "usbfs" or "".
    const char *name() const;
};

using Bindings = std::array<Binding, INTERFACES>;

// Each returns 0 or the errno usbfs gives.
int claim_interface(Bindings &bindings, const void *client, unsigned number);
int release_interface(Bindings &bindings, const void *client, unsigned number);
// A transfer on an interface this file has not claimed claims it on the way,
// if it is free.
inline int check_interface(Bindings &bindings, const void *client, unsigned number) {
    return claim_interface(bindings, client, number);
}
// Detaches whatever driver is bound (for usbfs: the claiming file loses its
// claim), as USBDEVFS_DISCONNECT and DISCONNECT_CLAIM do.
inline void unbind_interface(Bindings &bindings, unsigned number) { bindings[number] = Binding{Binding::Driver::None, nullptr}; }
// Closing a file gives its claims up; no driver binds again.
void release_all(Bindings &bindings, const void *client);

}  // namespace boardsim
