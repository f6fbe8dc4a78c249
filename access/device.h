// The device record of a connected controller: its information block, object
// table and report-id table, the connect sequence that fills it, and the
// lookups by object type that every other operation uses.
#pragma once

#include "access/bridge_link.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace quillfen {

// The first 7 bytes of the information block, at register address 0.
struct InfoBlock {
    uint8_t family_id;
    uint8_t variant_id;
    uint8_t version;  // high nibble major, low nibble minor
    uint8_t build;
    uint8_t matrix_x_size;
    uint8_t matrix_y_size;
    uint8_t object_count;
};
static_assert(sizeof(InfoBlock) == 7, "InfoBlock is the 7 wire bytes");

// One object-table entry as it lies in the information block (little-endian host).
#pragma pack(push, 1)
struct ObjectEntry {
    uint8_t type;
    uint16_t start_address;
    uint8_t size_minus_one;
    uint8_t instances_minus_one;
    uint8_t report_ids_per_instance;
};
#pragma pack(pop)
static_assert(sizeof(ObjectEntry) == 6, "ObjectEntry is the 6 wire bytes");

// Which object instance owns a message report id.
struct ReportIdEntry {
    uint16_t object_type;
    uint8_t instance;
};

constexpr size_t SELFTEST_MESSAGE_BYTES = 10;

struct TouchDevice {
    ConnectionInfo *connection;     // one reference held
    AccessContext *context;         // not owned
    InfoBlock *info;                // points into info_raw; null until read
    ObjectEntry *objects;           // info_raw + 7
    uint32_t info_crc;              // as stored by the controller
    std::vector<uint8_t> info_raw;  // 7 + 6 * object_count + 3 bytes
    uint8_t report_id_count;        // entries of report_ids, id 0 included
    std::vector<ReportIdEntry> report_ids;
    BridgeLink link;
    uint8_t last_selftest_message[SELFTEST_MESSAGE_BYTES];
};

// Scans (unless *connection is set), opens the bridge and reads the
// information block. The device is handed out as soon as the bridge is open,
// so *device can be set even when the result is not RESULT_OK.
ResultCode touch_connect(AccessContext *context, TouchDevice **device, ConnectionInfo **connection);

// Reads and verifies the information block: RESULT_OK; RESULT_IO when the
// checksum computes to 0; RESULT_CHECKSUM on a mismatch; RESULT_NO_MEMORY when
// the report-id table does not fit; read errors. The block's size comes from
// the object count of a first read of the 7 identification bytes; RESULT_IO,
// with nothing stored, when the block's own count then differs from it.
ResultCode touch_read_info(TouchDevice *device);

// Takes a whole information block as read (info, table, checksum) into the
// device: the byte interpretation of touch_read_info, without any USB.
// The codes of touch_read_info but for read errors; RESULT_IO also when the
// bytes are too few for the table.
ResultCode touch_load_info(TouchDevice *device, std::vector<uint8_t> raw);

// The 24-bit information-block checksum (polynomial 0x80001B over 16-bit words).
uint32_t touch_crc24(const uint8_t *bytes, size_t length);

// Lookups use the first table entry of the type. Address 0, size 0 and
// instances 0 mean the object is absent.
uint16_t touch_object_address(const TouchDevice *device, uint8_t type, uint8_t instance);
uint8_t touch_object_size(const TouchDevice *device, uint8_t type);
uint8_t touch_object_instances(const TouchDevice *device, uint8_t type);

// Closes the link, drops the connection reference and frees the record. Null is ignored.
void touch_free_device(TouchDevice *device);

// Drops one reference and frees the record when none is left. Null is ignored.
void connection_release(ConnectionInfo *connection);

}  // namespace quillfen
