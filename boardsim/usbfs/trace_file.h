// quillfen-sim --trace: a pcapng file of every transfer of the emulated
// bridge, as usbmon and Wireshark record a real bus (usbmonN, link type
// LINKTYPE_USB_LINUX_MMAPPED).
#pragma once

#include "boardsim/usbfs/urb_trace.h"

#include <cstdio>
#include <mutex>
#include <string>

namespace boardsim {

class TraceFile : public UrbTrace {
public:
    // Creates the file with its section and interface; throws
    // std::runtime_error when it cannot be written.
    TraceFile(const std::string &path, int busnum);
    ~TraceFile() override;
    TraceFile(const TraceFile &) = delete;
    TraceFile &operator=(const TraceFile &) = delete;

    void record(const UrbEvent &event) override;

private:
    void write(const std::vector<uint8_t> &bytes);
    std::string path_;
    std::mutex mutex_;
    FILE *file_ = nullptr;
    bool failed_ = false;
};

}  // namespace boardsim
