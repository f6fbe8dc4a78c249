// The simulated touch controller: a 64 KiB register space holding the
// information block, the object table with its checksum, and the objects laid
// out after it. Behind some registers it acts like the controller: the message
// count (44) and message processor (5), the self-test (25) and the diagnostic
// command (object 6 register 5) with its pages in object 37.
#pragma once

#include "boardsim/model/diagnostic_pages.h"
#include "boardsim/model/messages.h"
#include "boardsim/model/panel.h"
#include "boardsim/model/selftest.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace boardsim {

// One object of the layout; instances lie back to back.
struct ObjectSpec {
    uint8_t type;
    uint16_t size;  // bytes per instance, 1 to 256
    uint8_t instances = 1;
    uint8_t report_ids_per_instance = 0;
};

// A plausible layout for the board's 0xA2 controller.
std::vector<ObjectSpec> default_objects();

struct ControllerConfig {
    uint8_t family_id = 0xA2;
    uint8_t variant_id = 0x00;
    uint8_t version = 0x10;
    uint8_t build = 0xAA;
    uint8_t matrix_x = PANEL_X_LINES;
    uint8_t matrix_y = PANEL_Y_LINES;
    std::vector<ObjectSpec> objects = default_objects();
    bool corrupt_checksum = false;  // the stored checksum is off by one
    bool zero_info_block = false;   // the information block reads as zeros
    SelfTestConfig selftest;
    DiagnosticConfig diagnostic;
    unsigned pending_messages = 0;  // messages of another object queued at power-up
    unsigned announced_extra = 0;   // the message count claims this many more than are queued
    int user_data_fault_byte = -1;  // this byte of object 38 reads back inverted; -1 none
    // After the first read of register 6 (the object count), it reads this
    // value: a controller that resets into another layout between the two
    // reads of its information block. -1: never.
    int object_count_after_first_read = -1;
};

// What the controller has seen, for tests.
struct ControllerCounters {
    long message_count_reads = 0;  // reads of object 44's first register
    long message_reads = 0;        // reads from the start of object 5 (each pops a message)
    long selftest_starts = 0;      // test codes written to the enabled self-test object
    long command_writes = 0;       // writes to the diagnostic command register
    long command_polls = 0;        // reads of the diagnostic command register
    long page_reads = 0;           // reads from the start of object 37
};

// Where an object lies in the register space.
struct ObjectPlace {
    uint8_t type = 0;
    uint16_t address = 0;  // 0: absent
    uint16_t size = 0;
    uint8_t instances = 0;
    uint8_t first_report_id = 0;  // 0 when it owns none
};

class Controller {
public:
    explicit Controller(ControllerConfig config = {});

    // Register access as the bridge performs it; addresses wrap at 0xFFFF.
    // Reads and writes of the registers above act as the controller does.
    std::vector<uint8_t> read(uint16_t address, size_t count);
    void write(uint16_t address, const uint8_t *data, size_t count);

    // The first object of the type, as placed (address 0 when absent).
    ObjectPlace object(uint8_t type) const;
    uint16_t object_address(uint8_t type, uint8_t instance = 0) const;

    const ControllerConfig &config() const { return config_; }
    const std::vector<uint8_t> &info_block() const { return info_block_; }
    uint8_t peek(uint16_t address) const { return registers_[address]; }
    void poke(uint16_t address, uint8_t value) { registers_[address] = value; }

    const ControllerCounters &counters() const { return counters_; }
    const DiagnosticPages &diagnostic() const { return pages_; }
    size_t queued_messages() const { return messages_.size(); }
    // Queues a message from report id `id`, padded to object 5's size.
    void queue_message(uint8_t id, std::vector<uint8_t> body = {});
    // The first report id of the object type; 0 when it owns none.
    uint8_t report_id(uint8_t type) const { return object(type).first_report_id; }

private:
    void on_message_count_read(uint16_t address);
    void on_message_read(uint16_t address);
    void on_test_code(uint8_t code);
    void on_command(uint16_t address);
    void on_command_poll(uint16_t address);
    uint8_t other_report_id() const;

    ControllerConfig config_;
    std::vector<uint8_t> info_block_;
    std::vector<ObjectPlace> places_;
    std::array<uint8_t, 65536> registers_{};
    MessageQueue messages_;
    SelfTest selftest_;
    DiagnosticPages pages_;
    ControllerCounters counters_;
    bool object_count_read_ = false;
};

// The 24-bit information-block checksum, as the controller computes it.
uint32_t info_checksum(const uint8_t *bytes, size_t length);

}  // namespace boardsim
