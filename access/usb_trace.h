// The USB trace switch: with QUILLFEN_DEBUG=usb in the environment (a list
// separated by commas or spaces; "all" names every topic), like libusb's own
// LIBUSB_DEBUG a switch of the environment, every report the link sends or receives is written to
// standard error in hex, with the time since the first one. Off by default;
// when off, a transfer pays one test of a flag read once.
#pragma once

#include <cstdint>

namespace quillfen {

// Whether QUILLFEN_DEBUG names "usb"; read once per process.
bool usb_trace_enabled();

// One line for one finished interrupt transfer: the endpoint (its direction
// bit says OUT or IN), the bytes moved, and libusb's error when it failed.
void usb_trace_transfer(uint8_t endpoint, const uint8_t *data, int length, int libusb_error,
                        unsigned timeout_ms);

}  // namespace quillfen
