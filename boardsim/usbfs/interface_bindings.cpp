/*
 * Moves interfaces between free and claimed; claim and release answer 0 or an errno and leave the
 * binding untouched on failure. A client is just a pointer that is compared, never followed.
 */
#include "boardsim/usbfs/interface_bindings.h"

#include <cerrno>

namespace boardsim {
namespace {
// The kernel keeps interface claims in one bit per interface number.
constexpr unsigned CLAIM_BITS = 32;
constexpr char HID_DRIVER[] = "usbhid";
constexpr char USBFS_DRIVER[] = "usbfs";
}  // namespace

const char *Binding::name() const {
    return driver == Driver::Hid ? HID_DRIVER : driver == Driver::Usbfs ? USBFS_DRIVER : "";
}

int claim_interface(Bindings &bindings, const void *client, unsigned number) {
    // Has to stay ahead of the ENOENT test, or these numbers would get that errno instead.
    if (number >= CLAIM_BITS)
        return EINVAL;
    if (number >= unsigned(INTERFACES))
        return ENOENT;
    Binding &b = bindings[number];
    // Claiming again what the client already holds succeeds, so check_interface can call this for
    // transfers on an interface claimed earlier.
    if (b.driver == Binding::Driver::Usbfs && b.owner == client)
        return 0;
    if (b.driver != Binding::Driver::None)
        return EBUSY;
    b = Binding{Binding::Driver::Usbfs, client};
    return 0;
}

int release_interface(Bindings &bindings, const void *client, unsigned number) {
    if (number >= CLAIM_BITS)
        return EINVAL;
    if (number >= unsigned(INTERFACES))
        return ENOENT;
    Binding &b = bindings[number];
    if (b.driver != Binding::Driver::Usbfs || b.owner != client)
        return EINVAL;
    b = Binding{Binding::Driver::None, nullptr};
    return 0;
}

void release_all(Bindings &bindings, const void *client) {
    for (Binding &b : bindings)
        if (b.driver == Binding::Driver::Usbfs && b.owner == client)
            b = Binding{Binding::Driver::None, nullptr};
}

}  // namespace boardsim
