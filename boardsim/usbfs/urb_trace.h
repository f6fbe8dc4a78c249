// What the usbfs emulation tells a trace about the transfers of its device:
// each URB as it is submitted, completed or refused, in the form usbmon gives
// a capture (usbmon.h), in the order the device saw them.
#pragma once

#include "boardsim/usb_function.h"
#include "boardsim/usbfs/usbmon.h"

#include <chrono>
#include <cstdint>
#include <vector>

namespace boardsim {

struct UrbEvent {
    usbmon::Header header;      // ts_sec and ts_usec from `when`; len_cap from `data`
    std::vector<uint8_t> data;  // the data captured with the event
    std::chrono::system_clock::time_point when;
};

class UrbTrace {
public:
    virtual ~UrbTrace() = default;
    // Called with the device's lock held, one event at a time.
    virtual void record(const UrbEvent &event) = 0;
};

// The control transfers the host's kernel makes when the bridge appears at
// `devnum`: device and configuration descriptors, languages and strings, and
// SET_CONFIGURATION, each as a submission and its completion, answered as
// the bridge answers them.
std::vector<UrbEvent> plug_in_enumeration(const UsbIdentity &identity, int busnum, int devnum,
                                          std::chrono::system_clock::time_point when);

}  // namespace boardsim
