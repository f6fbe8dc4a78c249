/*
 * Lays out a register image from a list of objects, then gives reads and writes of it the side
 * effects of a running device. The constructor fixes each object's address and report ids, and the
 * handlers look their registers up in that table. A read runs its handlers before copying bytes
 * out, so the caller gets what they just stored, while a write stores its bytes first and then
 * acts on them.
 */
#include "boardsim/model/controller.h"

#include <algorithm>

namespace boardsim {
namespace {

constexpr uint8_t OBJECT_MESSAGE_PROCESSOR = 5;
constexpr uint8_t OBJECT_COMMAND_PROCESSOR = 6;
constexpr uint8_t OBJECT_TOUCHSCREEN = 9;
constexpr uint8_t OBJECT_SELFTEST = 25;
constexpr uint8_t OBJECT_DIAGNOSTIC_DATA = 37;
constexpr uint8_t OBJECT_USER_DATA = 38;
constexpr uint8_t OBJECT_MESSAGE_COUNT = 44;
constexpr uint16_t COMMAND_REGISTER = 5;  // the diagnostic command within object 6
constexpr uint8_t SELFTEST_ENABLE = 0x03;
constexpr uint8_t REPORT_ID_NONE = 0xFF;

// Whether [address, address + count) holds `reg` (wrapping at 0xFFFF).
bool covers(uint16_t address, size_t count, uint16_t reg) {
    // The 16-bit difference is the distance past the start, even across the wrap: with address
    // 0xFFFE and count 4, register 1 is at distance 3 and so covered. Register 0 never matches, as
    // address 0 marks an absent object.
    return reg != 0 && size_t(uint16_t(reg - address)) < count;
}

MatrixLayout layout_of(const ControllerConfig &config) {
    MatrixLayout layout{config.family_id, config.variant_id, config.matrix_x, config.matrix_y, 0};
    for (const ObjectSpec &spec : config.objects) {
        if (spec.type == OBJECT_DIAGNOSTIC_DATA) {
            layout.page_size = spec.size;
            break;
        }
    }
    return layout;
}

}  // namespace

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

uint32_t info_checksum(const uint8_t *bytes, size_t length) {
    uint32_t crc = 0;
    for (size_t i = 0; i < length; i += 2) {
        // Bytes are taken as little-endian pairs, an odd last byte with a zero high half: 1, 2, 3
        // gives 0x0201, then 0x0402 ^ 0x0003 = 0x0401.
        uint32_t word = bytes[i];
        if (i + 1 < length)
            word |= uint32_t(bytes[i + 1]) << 8;
        crc = (crc << 1) ^ word;
        // A bit shifted into position 24 is folded back in; the constant lacks bit 24 itself, so
        // the mask that follows has to drop it.
        if (crc & 0x1000000)
            crc ^= 0x80001B;
        crc &= 0xFFFFFF;
    }
    return crc;
}

Controller::Controller(ControllerConfig config)
    : config_(std::move(config)),
      messages_(config_.announced_extra),
      selftest_(config_.selftest),
      pages_(config_.diagnostic, layout_of(config_)) {
    const auto &objects = config_.objects;
    info_block_ = {config_.family_id, config_.variant_id, config_.version, config_.build,
                   config_.matrix_x,  config_.matrix_y,   uint8_t(objects.size())};
    // Objects start past 7 header bytes, 6 table bytes per object and 3 checksum bytes: 118 for
    // the 18 default objects, which puts object 44 at 248 and object 5 at 249.
    uint32_t address = 7 + 6 * objects.size() + 3;
    unsigned report_id = 1;
    for (const ObjectSpec &spec : objects) {
        ObjectPlace place{spec.type, uint16_t(address), spec.size, spec.instances, 0};
        if (spec.report_ids_per_instance > 0)
            place.first_report_id = uint8_t(report_id);
        report_id += spec.instances * spec.report_ids_per_instance;
        places_.push_back(place);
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
    // This comes after the checksum is appended, so the checksum reads as zero too; places_ keeps
    // the real layout.
    if (config_.zero_info_block)
        info_block_.assign(info_block_.size(), 0);
    for (size_t i = 0; i < info_block_.size(); ++i)
        registers_[i] = info_block_[i];
    for (unsigned i = 0; i < config_.pending_messages; ++i)
        queue_message(other_report_id());
}

std::vector<uint8_t> Controller::read(uint16_t address, size_t count) {
    // The handlers compare only the start address. In the default layout a read from 248 that runs
    // on into object 5 at 249 refreshes the count but takes no message.
    on_message_count_read(address);
    on_message_read(address);
    on_command_poll(address);
    if (address == object_address(OBJECT_DIAGNOSTIC_DATA) && address != 0)
        counters_.page_reads += 1;

    std::vector<uint8_t> bytes(count);
    for (size_t i = 0; i < count; ++i)
        bytes[i] = registers_[uint16_t(address + i)];

    const uint16_t user_data = object_address(OBJECT_USER_DATA);
    const int fault = config_.user_data_fault_byte;
    if (user_data != 0 && fault >= 0 && fault < object(OBJECT_USER_DATA).size &&
        covers(address, count, uint16_t(user_data + fault)))
        bytes[uint16_t(user_data + fault - address)] ^= 0xFF;

    // The swap follows the copy, so the read that triggers it still returns the original count.
    if (config_.object_count_after_first_read >= 0 && !object_count_read_ && covers(address, count, 6)) {
        object_count_read_ = true;
        registers_[6] = uint8_t(config_.object_count_after_first_read);
    }
    return bytes;
}

void Controller::write(uint16_t address, const uint8_t *data, size_t count) {
    for (size_t i = 0; i < count; ++i)
        registers_[uint16_t(address + i)] = data[i];
    const uint16_t command = object_address(OBJECT_COMMAND_PROCESSOR);
    if (command != 0 && covers(address, count, uint16_t(command + COMMAND_REGISTER)))
        on_command(uint16_t(command + COMMAND_REGISTER));
    const uint16_t selftest = object_address(OBJECT_SELFTEST);
    // The enable bits are tested after the store, so they may arrive in the same write as the test
    // code or remain from an earlier one. Writing the first register alone starts nothing.
    if (selftest != 0 && covers(address, count, uint16_t(selftest + 1)) &&
        (registers_[selftest] & SELFTEST_ENABLE) == SELFTEST_ENABLE)
        on_test_code(registers_[uint16_t(selftest + 1)]);
}

// The length is at least the id plus the body, even without an object 5. At the default size of
// 11, a four-byte self-test result becomes the id, those four bytes and six zeros.
void Controller::queue_message(uint8_t id, std::vector<uint8_t> body) {
    // Sized first, then filled: GCC 12 with -fsanitize=thread reports a false
    // -Warray-bounds on a vector grown from an initializer list.
    std::vector<uint8_t> message(std::max<size_t>(1 + body.size(), object(OBJECT_MESSAGE_PROCESSOR).size), 0);
    message[0] = id;
    std::copy(body.begin(), body.end(), message.begin() + 1);
    messages_.push(std::move(message));
}

// Touch-screen messages stand for the traffic of a running controller; any
// other object that owns report ids will do when it has none.
uint8_t Controller::other_report_id() const {
    if (report_id(OBJECT_TOUCHSCREEN) != 0)
        return report_id(OBJECT_TOUCHSCREEN);
    for (const ObjectPlace &place : places_) {
        if (place.type != OBJECT_SELFTEST && place.first_report_id != 0)
            return place.first_report_id;
    }
    return 0;
}

// The count is read from the first register of object 44; each read also
// lets time pass for a running self-test.
void Controller::on_message_count_read(uint16_t address) {
    const uint16_t count = object_address(OBJECT_MESSAGE_COUNT);
    if (address != count || count == 0)
        return;
    counters_.message_count_reads += 1;
    // A self-test result that is due must be queued before the count is taken, or this read would
    // not announce it.
    if (std::optional<SelfTestResult> result = selftest_.due())
        queue_message(report_id(OBJECT_SELFTEST), {result->status, result->kind, result->x_plus_one,
                                                   result->y_plus_one});
    registers_[count] = messages_.announced();
}

// A read from the start of object 5 takes the oldest message into it, or
// report id 0xFF when none is queued.
void Controller::on_message_read(uint16_t address) {
    const ObjectPlace processor = object(OBJECT_MESSAGE_PROCESSOR);
    if (processor.address == 0 || address != processor.address)
        return;
    counters_.message_reads += 1;
    // Even a one-byte read takes the whole message; the rest can then be read from addresses
    // further into the object. The count register keeps its old value until it is next read.
    std::vector<uint8_t> message = messages_.pop();
    if (message.empty())
        message = {REPORT_ID_NONE};
    message.resize(processor.size, 0);
    for (size_t i = 0; i < message.size(); ++i)
        registers_[uint16_t(address + i)] = message[i];
}

void Controller::on_test_code(uint8_t code) {
    counters_.selftest_starts += 1;
    // These are queued ahead of any result, so the host has to read past them. A result that
    // start() does not return is left for due() in on_message_count_read().
    for (unsigned i = 0; i < config_.selftest.other_messages_first; ++i)
        queue_message(other_report_id());
    if (std::optional<SelfTestResult> result = selftest_.start(code))
        queue_message(report_id(OBJECT_SELFTEST), {result->status, result->kind, result->x_plus_one,
                                                   result->y_plus_one});
}

void Controller::on_command(uint16_t address) {
    counters_.command_writes += 1;
    // An accepted command stays in its register, where a nonzero value tells the host that the
    // page is still pending.
    if (!pages_.command(registers_[address]))
        registers_[address] = 0;
}

// Polling the command register is what gives the controller time to prepare
// the page; the register clears when the page is in object 37.
void Controller::on_command_poll(uint16_t address) {
    const uint16_t command = object_address(OBJECT_COMMAND_PROCESSOR);
    if (command == 0 || uint16_t(command + COMMAND_REGISTER) != address)
        return;
    counters_.command_polls += 1;
    if (!pages_.poll())
        return;
    const uint16_t data = object_address(OBJECT_DIAGNOSTIC_DATA);
    const std::vector<uint8_t> page = pages_.page();
    // Since read() copies registers after this handler, the poll that completes a page already
    // returns 0, with the page in place. Without an object 37 the command still completes.
    if (data != 0) {
        for (size_t i = 0; i < page.size(); ++i)
            registers_[uint16_t(data + i)] = page[i];
    }
    registers_[address] = 0;
}

ObjectPlace Controller::object(uint8_t type) const {
    for (const ObjectPlace &place : places_) {
        if (place.type == type)
            return place;
    }
    return ObjectPlace{};
}

uint16_t Controller::object_address(uint8_t type, uint8_t instance) const {
    ObjectPlace place = object(type);
    if (place.address == 0 || instance >= place.instances)
        return 0;
    // Default object 61 starts at 499 with six instances of 5 bytes, so instance 2 lies at 509,
    // while instance 6 is out of range and gives 0.
    return uint16_t(place.address + instance * place.size);
}

}  // namespace boardsim
