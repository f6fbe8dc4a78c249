// The raw data test 6 judges: the reference frame and the delta frame read
// page by page through the diagnostic pages, added node by node.
#include "sequence/station_context.h"

#include "access/bridge.h"
#include "access/diagnostic.h"
#include "sequence/check_result.h"

#include <array>
#include <string>

namespace quillfen {
namespace {

// The frame copy holds this many values; a larger frame is refused.
constexpr int32_t FRAME_COPY_VALUES = 1666;

using FrameCopy = std::array<int16_t, FRAME_COPY_VALUES>;

struct FrameShape {
    int32_t xCount = 0;
    int32_t yCount = 0;
};

const char *frame_name(uint8_t mode) {
    return mode == DIAG_MODE_REFERENCES ? "the reference frame" : "the delta frame";
}

// Reads one diagnostic frame of `mode` and copies its values, taken as
// signed, into frame. A frame that would not fit the copy or the node grid is
// refused with RESULT_NO_MEMORY before any page is requested. A failure says
// in *failure what was being done and what went wrong.
ResultCode read_frame(TouchDevice *device, uint8_t mode, FrameCopy *frame, FrameShape *shape,
                      std::string *failure) {
    DiagnosticReader reader{};
    reader.device = device;
    reader.mode = mode;
    ResultCode result = diag_prepare(&reader);
    if (result != RESULT_OK) {
        *failure = access_failure(std::string("preparing ") + frame_name(mode), result, device);
        return result;
    }
    if (reader.total_values > FRAME_COPY_VALUES || reader.x_count > MATRIX_X_LINES ||
        reader.y_count > MATRIX_Y_LINES || reader.x_count * reader.y_count > reader.total_values) {
        diag_release(&reader);
        *failure = std::string("preparing ") + frame_name(mode) + ": " +
                   std::to_string(reader.x_count) + " x " + std::to_string(reader.y_count) +
                   " nodes do not fit the node grid";
        return RESULT_NO_MEMORY;
    }
    result = diag_read_frame(&reader);
    if (result == RESULT_OK) {
        for (int32_t i = 0; i < reader.total_values; ++i)
            (*frame)[size_t(i)] = int16_t(reader.values[size_t(i)]);
        shape->xCount = reader.x_count;
        shape->yCount = reader.y_count;
    } else {
        // The page as its header numbers it, over the whole frame.
        const std::string doing =
            "reading diagnostic page " +
            std::to_string(reader.pass * reader.pages_per_pass + reader.page) + " of " +
            frame_name(mode);
        // A time-out without a silent link is the controller's: its command
        // register stayed busy through every poll.
        if (result == RESULT_TIMEOUT && !bridge_timed_out(device) && !bridge_is_gone(device))
            *failure =
                doing + ": not ready after " + std::to_string(DIAG_POLL_LIMIT + 1) + " polls";
        else
            *failure = access_failure(doing, result, device);
    }
    diag_release(&reader);
    return result;
}

}  // namespace

ResultCode StationContext::ReadRawData() {
    return ReadRawData({});
}

ResultCode StationContext::ReadRawData(const std::function<void(int)> &frameRead,
                                       std::string *failure) {
    std::string unused;
    std::string &why = failure != nullptr ? *failure : unused;
    TouchDevice *const device = Device();
    if (device == nullptr) {
        why = "reading the raw data: no controller is connected";
        return RESULT_NO_DEVICE;
    }
    FrameCopy frame{};
    FrameShape shape;
    ResultCode result = read_frame(device, DIAG_MODE_REFERENCES, &frame, &shape, &why);
    if (result != RESULT_OK)
        return result;
    for (int32_t x = 0; x < shape.xCount; ++x)
        for (int32_t y = 0; y < shape.yCount; ++y)
            nodeGrid[x][y] = frame[size_t(x * shape.yCount + y)];
    if (frameRead)
        frameRead(1);

    result = read_frame(device, DIAG_MODE_DELTAS, &frame, &shape, &why);
    if (result != RESULT_OK)
        return result;
    // Reference plus delta as 16-bit numbers: the sum wraps.
    for (int32_t x = 0; x < shape.xCount; ++x)
        for (int32_t y = 0; y < shape.yCount; ++y)
            nodeGrid[x][y] = int16_t(uint16_t(frame[size_t(x * shape.yCount + y)]) +
                                     uint16_t(nodeGrid[x][y]));
    if (frameRead)
        frameRead(2);
    return RESULT_OK;
}

}  // namespace quillfen
