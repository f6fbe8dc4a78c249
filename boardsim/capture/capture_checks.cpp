/*
 * Judges descriptor, information-block and user-data bytes with the access layer's functions and
 * constants, and words each refusal as one line of text. The descriptor and block checks are
 * functions without state, so they can be called in any order. InfoBlockReads and ReadBack keep
 * what earlier calls brought, so they have to be fed in the order of the conversation. A block
 * that InfoBlockReads returns is complete and is what info_block_refusals expects.
 */
#include "boardsim/capture/capture_checks.h"

#include "access/bridge_link.h"
#include "access/controller_kind.h"
#include "access/device.h"
#include "boardsim/capture/bridge_capture.h"
#include "boardsim/capture/text_format.h"

#include <cstring>

namespace boardsim {
namespace {

constexpr uint8_t STRING_DESCRIPTOR = 3;
constexpr size_t INFO_HEADER_BYTES = sizeof(quillfen::InfoBlock);
constexpr size_t CHECKSUM_BYTES = 3;
// The object count is a single byte, so no block can be longer than one with 255 entries.
// InfoBlockReads uses this as the limit on how far it grows.
constexpr size_t LARGEST_BLOCK =
    INFO_HEADER_BYTES + 255 * sizeof(quillfen::ObjectEntry) + CHECKSUM_BYTES;

// The text as libusb's ASCII reading gives it to the station ('?' for what
// is not ASCII), up to a NUL, where the station's comparison stops; nullopt
// when libusb refuses the descriptor.
std::optional<std::string> station_text(const std::vector<uint8_t> &d) {
    // The first byte is the descriptor's own length. One longer than the data read means the end
    // is missing; data beyond that length is ignored.
    if (d.size() < 2 || d[1] != STRING_DESCRIPTOR || d[0] > d.size())
        return std::nullopt;
    std::string text;
    // The characters are two-byte units, low byte first: 41 00 gives 'A', while e9 00 and 41 01
    // both give '?'. A lone last byte is skipped.
    for (size_t i = 2; i + 1 < d[0]; i += 2)
        text += (d[i] & 0x80) || d[i + 1] ? '?' : char(d[i]);
    // Without a NUL, find gives npos and substr keeps the whole text.
    return text.substr(0, text.find('\0'));
}

std::string printable(const std::string &text) {
    std::string s;
    for (char c : text)
        s += c >= 0x20 && c < 0x7F ? c : '?';
    return s;
}

}  // namespace

std::string string_refusal(uint8_t index, int status, const std::vector<uint8_t> &descriptor) {
    const char *needed = index == quillfen::BRIDGE_MANUFACTURER_INDEX
                             ? quillfen::BRIDGE_MANUFACTURER
                         : index == quillfen::BRIDGE_PRODUCT_INDEX ? quillfen::BRIDGE_PRODUCT_NAME
                                                                   : nullptr;
    // A missing completion says nothing about what the bridge would have answered, so it is not
    // reported as a refusal.
    if (needed == nullptr || status > 0)  // another string, or no completion captured
        return "";
    if (status < 0)
        return format_text("string %u could not be read (%s) where the station needs \"%s\"", index,
                           errno_name(status).c_str(), needed);
    const std::optional<std::string> text = station_text(descriptor);
    if (!text)
        return format_text(
            "string %u is not a whole string descriptor where the station needs \"%s\"", index,
            needed);
    if (*text != needed)
        return format_text("string %u reads \"%s\" where the station needs \"%s\"", index,
                           printable(*text).c_str(), needed);
    return "";
}

std::string device_descriptor_refusal(const std::vector<uint8_t> &descriptor) {
    // bMaxPacketSize0 is byte 7, so a shorter read cannot be judged.
    if (descriptor.size() < 8)
        return "";
    quillfen::BridgeLink link{};
    link.report_size = descriptor[7];
    if (quillfen::bridge_chunk_bytes(&link) > 0)
        return "";
    return format_text(
        "bMaxPacketSize0 is %u: no room for register data in a report, so the station refuses the "
        "bridge",
        descriptor[7]);
}

std::vector<std::string> info_block_refusals(const std::vector<uint8_t> &block) {
    std::vector<std::string> refusals;
    quillfen::TouchDevice device{};
    // A refusal here does not end the checks: as long as device.info is set, the identity and
    // matrix below are judged too, and one block can give several lines.
    switch (quillfen::touch_load_info(&device, block)) {
    case quillfen::RESULT_OK: break;
    case quillfen::RESULT_CHECKSUM:
        refusals.push_back(format_text(
            "the information block's checksum reads 0x%06x where its bytes compute to 0x%06x",
            device.info_crc, quillfen::touch_crc24(block.data(), block.size() - CHECKSUM_BYTES)));
        break;
    case quillfen::RESULT_NO_MEMORY:
        refusals.push_back(
            "the object table gives more report ids than the station's 8-bit count holds");
        break;
    default:
        // The remaining results are told apart by whether the load got as far as setting
        // device.info.
        refusals.push_back(
            device.info == nullptr
                ? "the information block is shorter than its object count says"
                : "the information block's bytes compute to checksum 0, which the station takes "
                  "for a failed read");
        break;
    }
    const quillfen::InfoBlock *info = device.info;
    if (info == nullptr)
        return refusals;
    if (info->family_id != quillfen::CONTROLLER_FAMILY)
        refusals.push_back(
            format_text("the controller is of family 0x%02x where the station needs 0x%02x",
                        info->family_id, quillfen::CONTROLLER_FAMILY));
    if (!quillfen::is_controller_variant(info->variant_id))
        refusals.push_back(format_text(
            "the controller is of variant 0x%02x where the station needs 0x%02x or 0x%02x",
            info->variant_id, quillfen::CONTROLLER_VARIANT_A, quillfen::CONTROLLER_VARIANT_B));
    if (info->matrix_x_size != quillfen::MATRIX_X_LINES ||
        info->matrix_y_size != quillfen::MATRIX_Y_LINES)
        refusals.push_back(
            format_text("the controller's matrix is %u x %u where the station needs %d x %d",
                        info->matrix_x_size, info->matrix_y_size, quillfen::MATRIX_X_LINES,
                        quillfen::MATRIX_Y_LINES));
    return refusals;
}

std::optional<std::vector<uint8_t>> InfoBlockReads::read(uint16_t address,
                                                         const std::vector<uint8_t> &data) {
    // A read at address 0 drops whatever an unfinished read-through had gathered. Sizing to the
    // header here also keeps the look-up of the count below within bounds.
    if (address == 0)
        bytes_.assign(INFO_HEADER_BYTES, -1);
    // Nothing is gathered before a read at address 0, nor after a block has been handed out.
    if (bytes_.empty())
        return std::nullopt;
    // Reads may leave gaps, which stay -1 until filled. The limit keeps a read of a distant
    // register from growing the buffer.
    for (size_t i = 0; i < data.size() && address + i < LARGEST_BLOCK; ++i) {
        if (address + i >= bytes_.size())
            bytes_.resize(address + i + 1, -1);
        bytes_[address + i] = data[i];
    }
    // The header's last byte is the object count; until it has been read the block's size is
    // unknown.
    const int count = bytes_[INFO_HEADER_BYTES - 1];
    if (count < 0)
        return std::nullopt;
    const size_t size =
        INFO_HEADER_BYTES + size_t(count) * sizeof(quillfen::ObjectEntry) + CHECKSUM_BYTES;
    if (bytes_.size() < size)
        return std::nullopt;
    std::vector<uint8_t> block;
    for (size_t i = 0; i < size; ++i) {
        if (bytes_[i] < 0)
            return std::nullopt;
        block.push_back(uint8_t(bytes_[i]));
    }
    // Clearing makes each read-through give its block once; otherwise every later register read
    // would return it again.
    bytes_.clear();
    return block;
}

// Bytes outside the object are skipped one by one, so a write that only overlaps it still counts
// for the part inside. A later write replaces the earlier value.
void ReadBack::wrote(uint16_t address, const std::vector<uint8_t> &data) {
    for (size_t i = 0; i < data.size(); ++i)
        if (holds(address + unsigned(i)))
            written_[uint16_t(address + i)] = data[i];
}

std::string ReadBack::read(uint16_t address, const std::vector<uint8_t> &data) const {
    for (size_t i = 0; i < data.size(); ++i) {
        if (!holds(address + unsigned(i)))
            continue;
        // A byte that was not seen written has nothing to compare with and passes. With the object
        // at 0x0100, a mismatch at 0x0103 is reported as +3.
        const auto it = written_.find(uint16_t(address + i));
        if (it != written_.end() && it->second != data[i])
            return format_text(
                "user data reads back 0x%02x at 0x%04x (+%zu) where 0x%02x was written", data[i],
                unsigned(address + i), address + i - start_, it->second);
    }
    return "";
}

}  // namespace boardsim
