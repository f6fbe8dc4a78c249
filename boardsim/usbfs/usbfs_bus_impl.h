// The bus's state, shared with the devices on it: the testbed, the root hubs,
// and the device numbers and ports in use. Every member function ending in
// _locked expects `mutex` to be held.
#pragma once

#include "boardsim/usbfs/glib_ref.h"
#include "boardsim/usbfs/usbfs_bus.h"

#include <map>
#include <mutex>
#include <set>
#include <string>

#include <umockdev.h>

namespace boardsim {

struct UsbfsBus::Impl {
    GObjectRef<UMockdevTestbed> testbed;
    std::mutex mutex;  // every change to the testbed and the tables below
    std::set<int> hubs;
    std::map<int, std::set<int>> devnums;  // in use, per bus
    std::map<int, int> next_devnum;        // per bus: where the search for a free number starts
    std::map<int, std::set<int>> ports;    // in use, per bus

    void add_from_string_locked(const std::string &text);
    void ensure_hub_locked(int busnum);
    void remove_hub_locked(int busnum);
    // The wanted number if free; otherwise numbered as the kernel does: the
    // next free number from the one after the last handed out, wrapping from
    // 127 to 1 and skipping every number in use (the root hub holds 1).
    int take_devnum_locked(int busnum, int wanted);
    int take_port_locked(int busnum);
};

}  // namespace boardsim
