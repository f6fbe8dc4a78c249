// The station's one shared record: the current controller connection, the
// most recent test run's worker thread, and the node grid the data tests fill.
#pragma once

#include "access/controller_kind.h"
#include "access/device.h"

#include <boost/multi_array.hpp>
#include <boost/smart_ptr/shared_ptr.hpp>
#include <boost/thread/thread.hpp>

#include <cstdint>
#include <functional>
#include <string>

namespace quillfen {

// One signed 16-bit value per node, indexed [X line][Y line], row-major.
using NodeGrid = boost::multi_array<int16_t, 2>;

struct StationContext {
    TouchDevice *device = nullptr;
    AccessContext *accessContext = nullptr;
    ConnectionInfo *connection = nullptr;  // kept from the first successful scan
    boost::shared_ptr<boost::thread> workerThread;
    NodeGrid nodeGrid{boost::extents[MATRIX_X_LINES][MATRIX_Y_LINES]};

    StationContext();
    StationContext(const StationContext &) = delete;
    StationContext &operator=(const StationContext &) = delete;

    // Makes a new connection into device, accessContext and connection. The
    // device and context it replaces are closed first, so their interface
    // claims cannot block the new open. RESULT_OK or the failure's code.
    ResultCode Connect();

    // Closes the current device and context (the kept ConnectionInfo stays).
    void Disconnect();

    // Reads a frame of references (diagnostic mode 0x11) and a frame of
    // deltas (0x10) and stores their 16-bit sums in the node grid. RESULT_OK;
    // a diagnostic read's code; RESULT_NO_DEVICE without a device;
    // RESULT_NO_MEMORY for a frame larger than the node grid.
    ResultCode ReadRawData();
    // The same, telling frameRead(1) and frameRead(2) as each frame is in;
    // on a failure *failure, when given, says what was being done and what
    // went wrong ("reading diagnostic page 3 of the reference frame: ...").
    ResultCode ReadRawData(const std::function<void(int)> &frameRead,
                           std::string *failure = nullptr);

    // Sends the bridge frames that stream one delta frame for the
    // controller's firmware, receives its 56 reports and stores the deltas in
    // the node grid. RESULT_OK; a bridge transfer's code; RESULT_NO_DEVICE
    // without a device; RESULT_NO_MEMORY for a matrix larger than the node
    // grid. On a failure *failure, when given, says which step failed and how
    // ("receiving report 12 of 56: no answer within 2000 ms").
    ResultCode ReadDeltaFrame(std::string *failure = nullptr);

    // The process-wide instance.
    static StationContext &instance();
};

}  // namespace quillfen
