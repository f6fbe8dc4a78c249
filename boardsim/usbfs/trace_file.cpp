/*
 * Appends pcapng blocks to one file: the constructor writes the section and interface blocks,
 * which have to precede the packets, and record() then adds one packet block per event under the
 * mutex. A failed write sets failed_, and from then on blocks are dropped, with the error printed
 * once.
 */
#include "boardsim/usbfs/trace_file.h"

#include "boardsim/usbfs/pcapng_write.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace boardsim {

TraceFile::TraceFile(const std::string &path, int busnum) : path_(path) {
    file_ = fopen(path.c_str(), "wb");
    if (file_ == nullptr)
        throw std::runtime_error("cannot write the trace " + path + ": " + strerror(errno));
    write(pcapng_section_header("quillfen-sim"));
    write(pcapng_interface(usbmon::LINKTYPE_USB_LINUX_MMAPPED, "usbmon" + std::to_string(busnum)));
    if (failed_)
        throw std::runtime_error("cannot write the trace " + path + ": " + strerror(errno));
}

TraceFile::~TraceFile() {
    if (file_ != nullptr)
        fclose(file_);
}

void TraceFile::record(const UrbEvent &event) {
    usbmon::Header header = event.header;
    const auto since_epoch = std::chrono::duration_cast<std::chrono::microseconds>(event.when.time_since_epoch());
    // Splits one microsecond count into the header's two fields: 2500007 becomes ts_sec 2 and
    // ts_usec 500007. The work is done on a copy because the event is const.
    header.ts_sec = since_epoch.count() / 1000000;
    header.ts_usec = int32_t(since_epoch.count() % 1000000);
    std::lock_guard<std::mutex> lock(mutex_);
    write(pcapng_usb_packet(header, event.data));
    // Each block reaches the file at once: a station that is killed leaves a
    // trace that ends with its last whole transfer.
    fflush(file_);
}

void TraceFile::write(const std::vector<uint8_t> &bytes) {
    if (failed_)
        return;
    if (fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size()) {
        failed_ = true;
        fprintf(stderr, "quillfen-sim: cannot write the trace %s: %s\n", path_.c_str(), strerror(errno));
    }
}

}  // namespace boardsim
