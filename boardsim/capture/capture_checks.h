// What the station would refuse, judged from the bytes a capture shows, by
// the access layer's own rules (access/): the bridge's strings and its
// descriptor, the information block's checksum, the controller's identity
// and matrix, and the user-data read-back of the register test. Each check
// gives one line saying what the capture shows and what the station needs,
// or "" when the station takes it. Pure; the diagnostic frames are in
// capture_frames.h.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace boardsim {

// A string descriptor as read (its bytes, and the completion's status): the
// station reads the manufacturer and the product at fixed indices and takes
// the bridge only when both read whole and equal.
std::string string_refusal(uint8_t index, int status, const std::vector<uint8_t> &descriptor);

// The bridge's device descriptor: its bMaxPacketSize0 must leave room for
// register data in a report.
std::string device_descriptor_refusal(const std::vector<uint8_t> &descriptor);

// The whole information block as read (identification, object table,
// checksum): each thing the station refuses, in the order it checks them.
std::vector<std::string> info_block_refusals(const std::vector<uint8_t> &block);

// The information block gathered from the reads the station makes of it:
// each read-through starts at address 0 and is whole once its checksum has
// been read.
class InfoBlockReads {
public:
    // A read's data; the block when this read completed it.
    std::optional<std::vector<uint8_t>> read(uint16_t address, const std::vector<uint8_t> &data);

private:
    std::vector<int> bytes_;  // of the current read-through; -1 not read yet
};

// The register test: the user-data object written, then read back. A read
// of a byte written before must give what was written.
class ReadBack {
public:
    ReadBack(uint16_t start, unsigned size) : start_(start), size_(size) {}

    void wrote(uint16_t address, const std::vector<uint8_t> &data);
    // The first byte of the read that differs from what was written there.
    std::string read(uint16_t address, const std::vector<uint8_t> &data) const;

private:
    bool holds(unsigned address) const { return address >= start_ && address < start_ + size_; }

    uint16_t start_;
    unsigned size_;
    std::map<uint16_t, uint8_t> written_;
};

}  // namespace boardsim
