// The delta frame test 7 reads each cycle: streamed by the bridge itself
// after a fixed series of frames, in 56 reports.
#include "sequence/station_context.h"

#include "access/bridge.h"
#include "access/delta_stream.h"
#include "sequence/check_result.h"

#include <string>

namespace quillfen {
namespace {

ResultCode send_frame(TouchDevice *device, const BridgeFrame &frame) {
    uint8_t reply[REPORT_BYTES];
    return bridge_exchange(device, frame.bytes, frame.length, reply);
}

}  // namespace

ResultCode StationContext::ReadDeltaFrame(std::string *failure) {
    std::string unused;
    std::string &why = failure != nullptr ? *failure : unused;
    TouchDevice *const device = Device();
    if (device == nullptr || device->info == nullptr) {
        why = "no controller is connected";
        return RESULT_NO_DEVICE;
    }
    const InfoBlock &info = *device->info;
    if (info.matrix_x_size > MATRIX_X_LINES || info.matrix_y_size > MATRIX_Y_LINES) {
        why = "the controller's " + std::to_string(info.matrix_x_size) + " x " +
              std::to_string(info.matrix_y_size) + " matrix does not fit the node grid";
        return RESULT_NO_MEMORY;
    }
    const BridgeFrame *frames = delta_cycle_frames(info);

    // A cycle that fails part-way may leave streamed reports (or a late
    // reply) queued in the bridge; they are drained so that the next
    // exchange on this link reads its own reply. What failed is said first:
    // the drain's own transfers would hide it.
    TouchDevice *const link = device;
    auto failed = [link, &why](const std::string &doing, ResultCode result) {
        why = access_failure(doing, result, link);
        if (!bridge_is_gone(link))
            bridge_drain(link);
        return result;
    };
    auto sending = [](int step) {
        return "sending frame " + std::to_string(step + 1) + " of the cycle";
    };

    // The replies to these frames are not examined; only a failed transfer counts.
    for (int step = 0; step < DELTA_STREAM_STEP; ++step) {
        const ResultCode result = send_frame(device, frames[step]);
        if (result != RESULT_OK)
            return failed(sending(step), result);
    }
    send_frame(device, frames[DELTA_STREAM_STEP]);

    uint8_t frame[DELTA_FRAME_BYTES] = {};
    for (int i = 0; i < DELTA_STREAM_REPORTS; ++i) {
        uint8_t report[REPORT_BYTES];
        const ResultCode result = bridge_receive(device, report);
        if (result != RESULT_OK)
            return failed("receiving report " + std::to_string(i + 1) + " of " +
                              std::to_string(DELTA_STREAM_REPORTS),
                          result);
        // A report with another first byte or sequence number is skipped but
        // counts among the 56: its part of the frame stays 0.
        delta_stream_place(report, frame);
    }
    for (int x = 0; x < info.matrix_x_size; ++x)
        for (int y = 0; y < info.matrix_y_size; ++y)
            nodeGrid[x][y] = delta_frame_value(frame, x, y);

    // The stream's two closing frames: the second is sent only after the first went.
    for (int step = DELTA_STREAM_STEP + 1; step <= DELTA_STREAM_STEP + 2; ++step) {
        const ResultCode result = send_frame(device, frames[step]);
        if (result != RESULT_OK)
            return failed(sending(step), result);
    }
    return RESULT_OK;
}

}  // namespace quillfen
