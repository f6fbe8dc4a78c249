/*
 * Models a touch controller as a flat register space that starts with a block describing its
 * objects. The constructor lays the objects out one after another behind that block, gives them
 * report IDs, seals the block with a checksum and copies it into the registers. After that, reads
 * and writes are plain register accesses, and object lookups use the recorded places rather than
 * parsing the registers.
 */
#include "boardsim/controller.h"

namespace boardsim {

std::vector<ObjectSpec> default_objects() {
    return {
        {37, 130},        // diagnostic data
        {44, 1},          // message count
        {5, 11},          // message processor
        {6, 6, 1, 1},     // command processor
        {38, 64},         // user data
        {7, 4},           // power
        {8, 10},          // acquisition
        {9, 47, 1, 10},   // touch screen
        {15, 11, 1, 1},   // key array
        {18, 2},          // communications
        {19, 6, 1, 1},    // general-purpose I/O
        {25, 11, 1, 1},   // self-test
        {42, 10},         // touch suppression
        {46, 10, 1, 1},   // signal settings
        {47, 22},         // stylus
        {56, 36, 1, 1},   // shieldless
        {61, 5, 6, 1},    // timers
        {62, 74, 1, 1},   // noise suppression
    };
}

// A 24-bit checksum over little-endian 16-bit words, an odd last byte being taken as a word with a
// zero high byte. Bytes 01 02 03 give the words 0x0201 and 0x0003, hence 0x0402 ^ 0x0003 = 0x0401.
uint32_t info_checksum(const uint8_t *bytes, size_t length) {
    uint32_t crc = 0;
    for (size_t i = 0; i < length; i += 2) {
        uint32_t word = bytes[i];
        if (i + 1 < length)
            word |= uint32_t(bytes[i + 1]) << 8;
        crc = (crc << 1) ^ word;
        // The value was below 2^24 before the shift, so at most bit 24 can spill over and one
        // reduction is enough.
        if (crc & 0x1000000)
            crc ^= 0x80001B;
        crc &= 0xFFFFFF;
    }
    return crc;
}

Controller::Controller(ControllerConfig config) : config_(std::move(config)) {
    const auto &objects = config_.objects;
    info_block_ = {config_.family_id, config_.variant_id, config_.version, config_.build,
                   config_.matrix_x,  config_.matrix_y,   uint8_t(objects.size())};
    // Objects begin after the 7-byte header, 6 bytes per object and the 3-byte checksum; 18
    // objects put the first at 118.
    uint32_t address = 7 + 6 * objects.size() + 3;
    unsigned report_id = 1;
    for (const ObjectSpec &spec : objects) {
        ObjectPlace place{spec.type, uint16_t(address), spec.size, spec.instances, 0};
        if (spec.report_ids_per_instance > 0)
            place.first_report_id = uint8_t(report_id);
        report_id += spec.instances * spec.report_ids_per_instance;
        places_.push_back(place);
        // The table stores size and instances less one, so both must be at least 1. An object of
        // size 5 with 6 instances is written as 4 and 5 and moves the address on by 30.
        info_block_.insert(info_block_.end(),
                           {spec.type, uint8_t(address), uint8_t(address >> 8),
                            uint8_t(spec.size - 1), uint8_t(spec.instances - 1),
                            spec.report_ids_per_instance});
        address += uint32_t(spec.size) * spec.instances;
    }
    uint32_t crc = info_checksum(info_block_.data(), info_block_.size());
    if (config_.corrupt_checksum)
        crc ^= 1;
    info_block_.insert(info_block_.end(), {uint8_t(crc), uint8_t(crc >> 8), uint8_t(crc >> 16)});
    // Zeroing keeps the block's length and leaves places_ intact, so object() still finds every
    // object.
    if (config_.zero_info_block)
        info_block_.assign(info_block_.size(), 0);
    for (size_t i = 0; i < info_block_.size(); ++i)
        registers_[i] = info_block_[i];
}

std::vector<uint8_t> Controller::read(uint16_t address, size_t count) {
    std::vector<uint8_t> bytes(count);
    for (size_t i = 0; i < count; ++i)
        bytes[i] = registers_[uint16_t(address + i)];
    return bytes;
}

void Controller::write(uint16_t address, const uint8_t *data, size_t count) {
    for (size_t i = 0; i < count; ++i)
        registers_[uint16_t(address + i)] = data[i];
}

ObjectPlace Controller::object(uint8_t type) const {
    for (const ObjectPlace &place : places_) {
        if (place.type == type)
            return place;
    }
    return ObjectPlace{};
}

// Returns 0 for a missing object or instance; no real object can sit there, as the information
// block occupies the first registers.
uint16_t Controller::object_address(uint8_t type, uint8_t instance) const {
    ObjectPlace place = object(type);
    if (place.address == 0 || instance >= place.instances)
        return 0;
    return uint16_t(place.address + instance * place.size);
}

}  // namespace boardsim
