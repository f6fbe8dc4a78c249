// The station's one shared record: the current controller connection and the
// node grid the data tests fill. It owns what it holds: the device, the libusb
// context the device was opened on, and the connection kept from the first
// successful scan are released when they are replaced and when the record
// goes. The worker threads are RunControl's.
#pragma once

#include "access/controller_kind.h"
#include "access/device.h"

#include <boost/multi_array.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace quillfen {

// One signed 16-bit value per node, indexed [X line][Y line], row-major.
using NodeGrid = boost::multi_array<int16_t, 2>;

class StationContext {
public:
    NodeGrid nodeGrid{boost::extents[MATRIX_X_LINES][MATRIX_Y_LINES]};

    StationContext();
    StationContext(const StationContext &) = delete;
    StationContext &operator=(const StationContext &) = delete;
    // Closes the device and its context and drops the kept connection. No
    // run may be using them (RunControl waits for its workers first).
    ~StationContext();

    // The open device, or null; it may be set when Connect failed after the
    // bridge opened (the information block could not be read).
    TouchDevice *Device() const { return device_.get(); }
    // The connection kept from the first successful scan; null before it.
    ConnectionInfo *Connection() const { return connection_.get(); }

    // Makes a new connection. The device and context it replaces are closed
    // first, so their interface claims cannot block the new open; the kept
    // connection is reused. RESULT_OK or the failure's code.
    ResultCode Connect();

    // Closes the current device and context (the kept connection stays).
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

private:
    // The access layer's records, each released by its own function.
    struct CloseContext {
        void operator()(AccessContext *context) const;
    };
    struct FreeDevice {
        void operator()(TouchDevice *device) const { touch_free_device(device); }
    };
    struct ReleaseConnection {
        void operator()(ConnectionInfo *connection) const { connection_release(connection); }
    };

    // Declared so that the device goes before the context it was opened on.
    std::unique_ptr<ConnectionInfo, ReleaseConnection> connection_;
    std::unique_ptr<AccessContext, CloseContext> accessContext_;
    std::unique_ptr<TouchDevice, FreeDevice> device_;
};

}  // namespace quillfen
