/*
 * Connects to a controller and turns its information block into lookup tables. touch_connect gets
 * a connection, opens the bridge and calls touch_read_info, which fetches the bytes;
 * touch_load_info then checks them and builds the report ids. The address, size and instance
 * lookups search the object table, which lies inside info_raw, so they find nothing until a block
 * has been loaded.
 */
#include "access/device.h"

#include "access/bridge.h"
#include "access/registers.h"

#include <new>
#include <utility>

namespace quillfen {
namespace {

constexpr size_t INFO_HEADER_BYTES = sizeof(InfoBlock);
constexpr size_t CRC_BYTES = 3;
constexpr uint32_t CRC_POLY = 0x80001B;

const ObjectEntry *find_object(const TouchDevice *device, uint8_t type) {
    if (device->info == nullptr)
        return nullptr;
    for (int i = 0; i < device->info->object_count; ++i) {
        if (device->objects[i].type == type)
            return &device->objects[i];
    }
    return nullptr;
}

// Report ids are numbered from 1 in table order, instance by instance. The
// count lives in 8 bits: a controller that needs more than 254 ids is refused.
ResultCode build_report_ids(TouchDevice *device) {
    // Starts at 1 to count the unused id 0. One entry with instances_minus_one 1 and 3 ids per
    // instance adds 6, giving 7 in all.
    unsigned total = 1;
    for (int i = 0; i < device->info->object_count; ++i) {
        const ObjectEntry &entry = device->objects[i];
        total += (entry.instances_minus_one + 1u) * entry.report_ids_per_instance;
    }
    if (total > 255)
        return RESULT_NO_MEMORY;
    try {
        device->report_ids.assign(total, ReportIdEntry{});
    } catch (const std::bad_alloc &) {
        return RESULT_NO_MEMORY;
    }
    device->report_id_count = uint8_t(total);
    // With that entry, ids 1 to 3 go to instance 0 and 4 to 6 to instance 1. The sum above sized
    // the table for exactly these writes.
    unsigned id = 1;
    for (int i = 0; i < device->info->object_count; ++i) {
        const ObjectEntry &entry = device->objects[i];
        for (unsigned instance = 0; instance <= entry.instances_minus_one; ++instance) {
            for (unsigned k = 0; k < entry.report_ids_per_instance; ++k)
                device->report_ids[id++] = ReportIdEntry{entry.type, uint8_t(instance)};
        }
    }
    return RESULT_OK;
}

}  // namespace

uint32_t touch_crc24(const uint8_t *bytes, size_t length) {
    uint32_t crc = 0;
    auto step = [&crc](uint32_t word) {
        // Keeps 25 bits so that the bit shifted out of the 24-bit value can be tested; when it is
        // set, the polynomial is folded in and the last mask drops it.
        crc = ((crc << 1) ^ word) & 0x1FFFFFF;
        if (crc & 0x1000000)
            crc ^= CRC_POLY;
        crc &= 0xFFFFFF;
    };
    size_t i = 0;
    for (; i + 1 < length; i += 2)
        step(bytes[i] | (uint32_t(bytes[i + 1]) << 8));
    // An odd last byte counts as a word with a zero high byte. Information blocks end this way,
    // since 7 + 6 * n is odd.
    if (i < length)
        step(bytes[i]);
    return crc & 0xFFFFFF;
}

ResultCode touch_load_info(TouchDevice *device, std::vector<uint8_t> raw) {
    if (raw.size() < INFO_HEADER_BYTES + CRC_BYTES)
        return RESULT_IO;
    // Byte 6 is the object count: 2 objects put the table's end at 19, so at least 22 bytes are
    // needed with the checksum.
    size_t table_end = INFO_HEADER_BYTES + sizeof(ObjectEntry) * raw[6];
    if (raw.size() < table_end + CRC_BYTES)
        return RESULT_IO;
    device->report_ids.clear();
    device->report_id_count = 0;
    device->info_raw = std::move(raw);
    // Both pointers aim into info_raw's buffer, so anything that resizes or replaces that vector
    // must set them again.
    device->info = reinterpret_cast<InfoBlock *>(device->info_raw.data());
    device->objects = reinterpret_cast<ObjectEntry *>(device->info_raw.data() + INFO_HEADER_BYTES);
    const uint8_t *crc = device->info_raw.data() + table_end;
    device->info_crc = crc[0] | (uint32_t(crc[1]) << 8) | (uint32_t(crc[2]) << 16);
    uint32_t computed = touch_crc24(device->info_raw.data(), table_end);
    // An all-zero block computes to 0 and would match its own zero checksum, so this test must
    // come before the comparison.
    if (computed == 0)
        return RESULT_IO;
    if (computed != device->info_crc)
        return RESULT_CHECKSUM;
    return build_report_ids(device);
}

ResultCode touch_read_info(TouchDevice *device) {
    uint8_t header[INFO_HEADER_BYTES] = {};
    // A chunk may bring fewer bytes than asked for; done is both the register address and the
    // place in header.
    for (size_t done = 0; done < sizeof header;) {
        size_t taken = 0;
        ResultCode result =
            bridge_read_chunk(device, header + done, uint16_t(done), sizeof header - done, &taken);
        if (result != RESULT_OK)
            return result;
        done += taken;
    }
    size_t total = INFO_HEADER_BYTES + sizeof(ObjectEntry) * header[6] + CRC_BYTES;
    std::vector<uint8_t> raw;
    try {
        raw.assign(total, 0);
    } catch (const std::bad_alloc &) {
        return RESULT_NO_MEMORY;
    }
    // Reads again from address 0, so that the header, table and checksum come from one pass.
    ResultCode result = touch_read_registers(device, raw.data(), 0, total);
    if (result != RESULT_OK)
        return result;
    // The size came from the first read. A controller that answers the
    // second with another object count (it reset in between) gave no single
    // block: its table and checksum would be read at the wrong places.
    if (raw[6] != header[6])
        return RESULT_IO;
    return touch_load_info(device, std::move(raw));
}

ResultCode touch_connect(AccessContext *context, TouchDevice **device,
                         ConnectionInfo **connection) {
    if (*connection == nullptr) {
        context->found_count = 0;
        ResultCode result = bridge_scan(context, connection);
        if (context->found_count == 0 && result != RESULT_OK)
            return result;
    }
    auto *made = new (std::nothrow) TouchDevice{};
    if (made == nullptr)
        return RESULT_NO_MEMORY;
    made->context = context;
    // Still null when the scan listed no device, or when it found a bridge but had no memory for
    // the record.
    if (*connection == nullptr) {
        delete made;
        return RESULT_NO_DEVICE;
    }
    (*connection)->ref_count += 1;
    // The caller keeps its own reference. After a fresh scan the count goes from 1 to 2, and a
    // failed open takes it back to 1, leaving *connection valid.
    made->connection = *connection;
    ResultCode result = bridge_open(made);
    if (result != RESULT_OK) {
        connection_release(made->connection);
        delete made;
        return result;
    }
    *device = made;
    // If this read fails, the caller already holds the device and must release it with
    // touch_free_device.
    return touch_read_info(made);
}

uint16_t touch_object_address(const TouchDevice *device, uint8_t type, uint8_t instance) {
    const ObjectEntry *entry = find_object(device, type);
    if (entry == nullptr || instance > entry->instances_minus_one)
        return 0;
    // Instances lie one after another: start 200, size_minus_one 9 and instance 2 give 220.
    return uint16_t(entry->start_address + instance * (entry->size_minus_one + 1));
}

uint8_t touch_object_size(const TouchDevice *device, uint8_t type) {
    const ObjectEntry *entry = find_object(device, type);
    return entry == nullptr ? 0 : uint8_t(entry->size_minus_one + 1);
}

uint8_t touch_object_instances(const TouchDevice *device, uint8_t type) {
    const ObjectEntry *entry = find_object(device, type);
    return entry == nullptr ? 0 : uint8_t(entry->instances_minus_one + 1);
}

void connection_release(ConnectionInfo *connection) {
    if (connection != nullptr && --connection->ref_count <= 0)
        delete connection;
}

void touch_free_device(TouchDevice *device) {
    if (device == nullptr)
        return;
    // The link is stored inside the device, so it must be closed before the delete.
    bridge_close(device);
    connection_release(device->connection);
    delete device;
}

}  // namespace quillfen
