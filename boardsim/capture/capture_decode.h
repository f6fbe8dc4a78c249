// quillfen-sim --decode: a capture of the bridge printed as the station's
// protocol, for people: register reads and writes with their addresses named
// after the objects of the capture's own object table, status bytes,
// messages, diagnostic pages, streams, and where the conversation failed.
#pragma once

#include "boardsim/capture/capture_read.h"

#include <string>

namespace boardsim {

// The text; a capture without the bridge gives one line saying so.
std::string decode_capture(const CaptureContents &capture);

}  // namespace boardsim
