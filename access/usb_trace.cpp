/*
 * Formats finished USB transfers as lines of hex on standard error and reads the environment
 * switch for them. The two public functions do not call each other: usb_trace_transfer writes
 * whatever the switch says, so a caller has to ask usb_trace_enabled first. The switch and the
 * time origin are function-local statics, set on first use and kept for the life of the process.
 */
#include "access/usb_trace.h"

#include <libusb.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace quillfen {
namespace {

bool names_usb(const char *value) {
    if (value == nullptr)
        return false;
    const std::string list = value;
    size_t at = 0;
    // Two separators in a row give an empty word that matches nothing: "link, usb" splits into
    // "link", "" and "usb". After a trailing separator at equals the size, which substr still
    // accepts.
    while (at <= list.size()) {
        const size_t end = list.find_first_of(", ", at);
        const std::string word = list.substr(at, end == std::string::npos ? std::string::npos : end - at);
        if (word == "usb" || word == "all")
            return true;
        if (end == std::string::npos)
            break;
        at = end + 1;
    }
    return false;
}

double seconds_since_first() {
    using clock = std::chrono::steady_clock;
    static const clock::time_point first = clock::now();
    return std::chrono::duration<double>(clock::now() - first).count();
}

}  // namespace

bool usb_trace_enabled() {
    static const bool enabled = names_usb(std::getenv("QUILLFEN_DEBUG"));
    return enabled;
}

void usb_trace_transfer(uint8_t endpoint, const uint8_t *data, int length, int libusb_error,
                        unsigned timeout_ms) {
    // The top bit is the direction: 0x81 is IN, 0x01 is OUT.
    const bool in = (endpoint & LIBUSB_ENDPOINT_IN) != 0;
    char text[96];
    std::snprintf(text, sizeof text, "quillfen usb [%11.6f] %-3s 0x%02x", seconds_since_first(),
                  in ? "IN" : "OUT", endpoint);
    std::string line = text;
    // An OUT report is shown whole even when it failed: it is what was sent.
    const int shown = in || libusb_error == 0 ? length : 64;
    // For a failed OUT transfer data must hold 64 bytes, whatever length says.
    for (int i = 0; i < shown; ++i) {
        std::snprintf(text, sizeof text, " %02x", data[i]);
        line += text;
    }
    if (libusb_error == LIBUSB_ERROR_TIMEOUT) {
        std::snprintf(text, sizeof text, "  no answer within %u ms", timeout_ms);
        line += text;
    } else if (libusb_error != 0) {
        line += std::string("  ") + libusb_error_name(libusb_error);
    } else if (length < 64) {
        std::snprintf(text, sizeof text, "  (short: %d of 64 bytes)", length);
        line += text;
    }
    line += '\n';
    // One write per line, so that lines from two threads never interleave.
    std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace quillfen
