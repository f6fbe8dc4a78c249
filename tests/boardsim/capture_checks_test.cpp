// What the decoder says the station would refuse, without USB: the bridge's
// strings and descriptor, the information block, the user-data read-back and
// the raw data of the diagnostic frames, fed with what the simulated
// controller answers to the station's reads, chunk by chunk.
#include "boardsim/capture/capture_checks.h"
#include "boardsim/capture/capture_frames.h"
#include "boardsim/model/controller.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;
using boardsim::Controller;
using boardsim::ControllerConfig;

// With this size a 64-byte object takes two reads, 58 bytes and then 6, which is where the
// addresses 0x10A and 0x144 in the user-data test come from.
constexpr size_t CHUNK = 58;  // register bytes the station reads per report

// Builds a USB string descriptor: a length byte that counts itself and the type byte, type 3, then
// each character as a 16-bit unit, low byte first. "Kestrova" has 8 characters, so its length byte
// is 2 + 2 * 8 = 18. The length must fit one byte, so text may have at most 126 characters, and
// only ASCII converts properly because the high byte is fixed at 0.
Bytes string_descriptor(const std::string &text) {
    Bytes d = {uint8_t(2 + 2 * text.size()), 3};
    for (char c : text)
        d.insert(d.end(), {uint8_t(c), 0});
    return d;
}

// One string read and its expected judgement. The status is the transfer's own: 0 for a completed
// read, a negative errno such as -32 for a stall, and 1 in the table for a read with no completion
// in the capture. A refusal that is not empty is compared only as the start of the text.
struct StringCase {
    const char *what;
    uint8_t index;
    int status;
    Bytes descriptor;
    std::string refusal;  // "" when the station takes it
};

TEST(CaptureChecks, StringsAreJudgedAsTheStationReadsThem) {
    // Byte 3 is the high half of the first character, after the two header bytes and the low half
    // 0x4B at byte 2.
    Bytes unicode = string_descriptor("Kestrova");
    unicode[3] = 0x01;  // 'K' becomes U+014B
    // The length byte goes from 18 to 20 while only 18 bytes follow the transfer, so the
    // descriptor claims one character more than it brings.
    Bytes longer_than_sent = string_descriptor("Kestrova");
    longer_than_sent[0] += 2;
    // The strings at indexes 1 and 2 must match fixed texts, case included, while index 3 takes
    // any text. The NUL case passes an explicit length of 11, since a plain literal would end at
    // the NUL and the bytes after it would never reach the descriptor.
    const std::vector<StringCase> cases = {
        {"the manufacturer", 1, 0, string_descriptor("Kestrova"), ""},
        {"the product", 2, 0, string_descriptor("Kestrova Touch Control"), ""},
        {"another string", 3, 0, string_descriptor("anything"), ""},
        {"text after a NUL, which the station's comparison never reaches", 1, 0,
         string_descriptor(std::string("Kestrova\0xy", 11)), ""},
        {"no completion captured", 1, 1, {}, ""},
        {"another case", 1, 0, string_descriptor("KESTROVA"),
         "string 1 reads \"KESTROVA\" where the station needs \"Kestrova\""},
        {"the manufacturer at the product's index", 2, 0, string_descriptor("Kestrova"),
         "string 2 reads \"Kestrova\" where the station needs \"Kestrova Touch Control\""},
        {"a character beyond ASCII", 1, 0, unicode, "string 1 reads \"?estrova\""},
        {"a stall", 1, -32, {}, "string 1 could not be read (EPIPE)"},
        {"a length beyond the bytes sent", 1, 0, longer_than_sent,
         "string 1 is not a whole string descriptor"},
    };
    for (const StringCase &c : cases) {
        const std::string refusal = boardsim::string_refusal(c.index, c.status, c.descriptor);
        // An empty expectation needs a full comparison: every string starts with "", so the prefix
        // check below would pass even when a refusal came back.
        if (c.refusal.empty())
            EXPECT_EQ(refusal, "") << c.what;
        else
            EXPECT_EQ(refusal.rfind(c.refusal, 0), 0u) << c.what << ": " << refusal;
    }
}

// Byte 7 of the device descriptor is bMaxPacketSize0. The test walks it down to the boundary: 64
// and 7 are taken, 6 is refused. The array stops after 12 of the 18 bytes that its first byte
// declares, and it is still judged.
TEST(CaptureChecks, APacketSizeWithoutRoomForRegisterDataIsRefused) {
    Bytes descriptor = {0x12, 0x01, 0x00, 0x02, 0, 0, 0, 64, 0xEB, 0x03, 0x2C, 0x21};
    EXPECT_EQ(boardsim::device_descriptor_refusal(descriptor), "");
    descriptor[7] = 7;
    EXPECT_EQ(boardsim::device_descriptor_refusal(descriptor), "");
    descriptor[7] = 6;
    EXPECT_EQ(
        boardsim::device_descriptor_refusal(descriptor).rfind("bMaxPacketSize0 is 6: no room", 0),
        0u);
}

// One change to the default controller and the refusals it must cause, each given as the start of
// its text and in the order reported. The change is a plain function pointer, so the lambdas in
// the table cannot capture anything.
struct BlockCase {
    const char *what;
    void (*change)(ControllerConfig &);
    std::vector<std::string> refusals;
};

// Each case alters the simulated controller's configuration and judges the information block built
// from it. The last case breaks two things at once, which shows that judging goes on after the
// first refusal and puts the checksum before the matrix size.
TEST(CaptureChecks, InformationBlockRefusalsNameWhatTheStationNeeds) {
    const std::vector<BlockCase> cases = {
        {"the board's controller", [](ControllerConfig &) {}, {}},
        {"variant 0x0B", [](ControllerConfig &c) { c.variant_id = 0x0B; }, {}},
        {"a checksum off by one",
         [](ControllerConfig &c) { c.corrupt_checksum = true; },
         {"the information block's checksum reads 0x"}},
        {"family 0xA1",
         [](ControllerConfig &c) { c.family_id = 0xA1; },
         {"the controller is of family 0xa1 where the station needs 0xa2"}},
        {"variant 0x05",
         [](ControllerConfig &c) { c.variant_id = 0x05; },
         {"the controller is of variant 0x05 where the station needs 0x00 or 0x0b"}},
        {"24 X lines",
         [](ControllerConfig &c) { c.matrix_x = 24; },
         {"the controller's matrix is 24 x 52 where the station needs 32 x 52"}},
        {"51 Y lines and a bad checksum",
         [](ControllerConfig &c) {
             c.matrix_y = 51;
             c.corrupt_checksum = true;
         },
         {"the information block's checksum reads", "the controller's matrix is 32 x 51"}},
    };
    for (const BlockCase &c : cases) {
        // A fresh configuration for each case keeps one case's change from leaking into the next.
        ControllerConfig config;
        c.change(config);
        const std::vector<std::string> refusals =
            boardsim::info_block_refusals(Controller(config).info_block());
        // This has to be an ASSERT: the loop below indexes c.refusals by the number of refusals
        // returned, and would run past its end if there were more than expected.
        ASSERT_EQ(refusals.size(), c.refusals.size()) << c.what;
        for (size_t i = 0; i < refusals.size(); ++i)
            EXPECT_EQ(refusals[i].rfind(c.refusals[i], 0), 0u) << c.what << ": " << refusals[i];
    }
    // The table checks only how the checksum text begins; here the whole text is checked, with
    // both numbers worked out from the block.
    ControllerConfig config;
    config.corrupt_checksum = true;
    const Bytes block = Controller(config).info_block();
    // The checksum is the last three bytes of the block, low byte first: 0x34, 0x12, 0xAB would
    // read as 0xAB1234.
    const uint32_t stored =
        block[block.size() - 3] | block[block.size() - 2] << 8 | uint32_t(block.back()) << 16;
    char expected[96];
    // The corrupted checksum is stored one above the computed one, so the value the bytes compute
    // to is stored - 1.
    snprintf(expected, sizeof expected,
             "the information block's checksum reads 0x%06x where its bytes compute to 0x%06x",
             stored, stored - 1);
    EXPECT_EQ(boardsim::info_block_refusals(block).at(0), expected);
}

// The station's reads of the block: the 7 identification bytes, then the
// whole block from address 0 in chunks.
TEST(CaptureChecks, TheBlockIsWholeOnceARunThroughFromAddressZeroReadsItsChecksum) {
    // The reads object gathers what successive reads return and yields the block only when the
    // pieces since the latest read at address 0 cover it to the end. The steps share one object,
    // so their order matters.
    Controller controller;
    const Bytes &block = controller.info_block();
    boardsim::InfoBlockReads reads;
    EXPECT_FALSE(reads.read(0, Bytes(block.begin(), block.begin() + 7)));
    EXPECT_FALSE(reads.read(0x200, controller.read(0x200, 4)));  // elsewhere, outside the block
    std::optional<Bytes> whole;
    // The check at the top of the loop runs before each further read, so only the last chunk may
    // complete the block. That chunk is shortened to what is left, which keeps the read inside the
    // block.
    for (size_t at = 0; at < block.size(); at += CHUNK) {
        EXPECT_FALSE(whole) << "whole before its checksum was read";
        whole = reads.read(uint16_t(at),
                           controller.read(uint16_t(at), std::min(CHUNK, block.size() - at)));
    }
    EXPECT_EQ(whole, block);
    // A run-through starts again at address 0: the rest of an earlier one does not complete it.
    EXPECT_FALSE(reads.read(CHUNK, controller.read(CHUNK, block.size() - CHUNK)));
    // Reading address 0 drops what was gathered before, so the tail read just above no longer
    // counts and the block is still incomplete.
    EXPECT_FALSE(reads.read(0, controller.read(0, CHUNK)));
    // This leaves a gap of one chunk, which the next read fills: after address 0 the chunks may
    // come in any order. The block must be longer than 116 bytes here, or the unsigned subtraction
    // would wrap.
    EXPECT_FALSE(reads.read(2 * CHUNK, controller.read(2 * CHUNK, block.size() - 2 * CHUNK)));
    EXPECT_EQ(reads.read(CHUNK, controller.read(CHUNK, CHUNK)), block);
}

// Written bytes are remembered per address and compared with later reads. Only bytes that were
// written and lie in the watched range can give a complaint.
TEST(CaptureChecks, UserDataThatReadsBackOtherwiseThanWrittenIsNamed) {
    // The range covers 0x10A to 0x149, both included, so 0x14A is the first address outside it.
    boardsim::ReadBack read_back(0x10A, 64);
    Bytes pattern(64);
    // Each byte equals its offset, so a mismatch message can be checked by eye: offset 63 must
    // hold 0x3f.
    for (size_t i = 0; i < pattern.size(); ++i)
        pattern[i] = uint8_t(i);
    EXPECT_EQ(read_back.read(0x10A, Bytes(CHUNK, 0xAA)), "") << "read before anything was written";
    // The pattern goes out in two writes, 58 bytes at 0x10A and 6 at 0x144 (0x10A + 58), so what
    // is expected has to be joined from both.
    read_back.wrote(0x10A, Bytes(pattern.begin(), pattern.begin() + CHUNK));
    read_back.wrote(0x144, Bytes(pattern.begin() + CHUNK, pattern.end()));
    read_back.wrote(0x14A, {0x55});  // the next object's register
    EXPECT_EQ(read_back.read(0x10A, Bytes(pattern.begin(), pattern.begin() + CHUNK)), "");
    EXPECT_EQ(read_back.read(0x14A, {0x00}), "") << "outside the user data";
    // The tail is the 6 bytes from 0x144 to 0x149. Only its last byte is changed, so the message
    // must name 0x0149, offset 63, and not the start of the read.
    Bytes tail(pattern.begin() + CHUNK, pattern.end());
    tail.back() = 0xC0;
    EXPECT_EQ(read_back.read(0x144, tail),
              "user data reads back 0xc0 at 0x0149 (+63) where 0x3f was written");
}

// ----------------------------------------------------------- diagnostic frames

// Reads one frame of `mode` as the station does, page by page in chunks,
// telling the frames what the controller answered; the text each read added.
std::string read_frame(Controller &controller, boardsim::DiagnosticFrames &frames, uint8_t mode,
                       std::string *refusal, std::string *summary) {
    // Requests go to the byte at offset 5 of object 6, and the answer is read from object 37. Both
    // addresses come from the controller, so they follow its object table.
    const uint16_t command = uint16_t(controller.object_address(6) + 5);
    const uint16_t page = controller.object_address(37);
    const size_t page_size = controller.object(37).size;
    std::string values;
    // A page carries 64 values, so the 32 * 52 = 1664 nodes fill exactly 26 pages.
    for (int number = 0; number < 26; ++number) {
        // The first write selects the mode and gives page 0; each later write of 0x01 steps to the
        // next page.
        const uint8_t byte = number == 0 ? mode : 0x01;
        controller.write(command, &byte, 1);
        // The frames object sees only what it is told, so it must hear of the same write the
        // controller got before any page bytes reach it.
        frames.wrote(command, {byte});
        // The command byte reads 0 once the page is ready; reading object 37 earlier could return
        // the previous page.
        for (int polls = 0; controller.read(command, 1)[0] != 0; ++polls)
            EXPECT_LT(polls, 500) << "the page never became ready";
        for (size_t at = 0; at < page_size; at += CHUNK) {
            const uint16_t address = uint16_t(page + at);
            const boardsim::DiagnosticFrames::PageRead read =
                frames.read(address, controller.read(address, std::min(CHUNK, page_size - at)));
            values += read.values;
            *refusal += read.refusal;
            *summary += read.summary;
        }
    }
    return values;
}

// Counts the numbers in the printed frame by counting the spaces after each line's colon, so "X 3
// Y 26..27: 15 16" gives 2. Indentation and the X and Y labels stand before the colon and are not
// counted. Text without "X " gives 0, and a last line without a newline is still counted.
size_t count_values(const std::string &text) {
    size_t count = 0;
    for (size_t line = text.find("X "); line != std::string::npos;
         line = text.find("\n", line + 1)) {
        const size_t colon = text.find(':', line), end = text.find('\n', line + 1);
        for (size_t at = colon; at < end && at != std::string::npos; at = text.find(' ', at + 1))
            count += at != colon;
    }
    return count;
}

// Nodes are given as X, Y, reference and delta, and replace the simulated board's own values
// there. The refusal is the start of the expected text.
struct FrameCase {
    const char *what;
    std::vector<boardsim::NodeValue> nodes;
    std::string refusal;  // "" when every node is in range
};

// The judged value is reference plus delta, and both ends of the range are good: 17990 + 10 =
// 18000 passes, 14001 - 2 = 13999 does not. The sum wraps as a signed 16-bit number: 32700 + 100 =
// 32800, which reads as 32800 - 65536 = -32736. The two-node case is configured with Y 30 first
// but reported with Y 5 first, so the report follows node order.
TEST(CaptureFrames, RawDataOutOfTheRangeIsNamedNodeByNode) {
    const std::vector<FrameCase> cases = {
        {"a good board", {}, ""},
        {"nodes on the range's ends", {{1, 1, 14000, 0}, {1, 2, 17990, 10}}, ""},
        {"one node above",
         {{3, 7, 18100, 0}},
         "raw data outside 14000..18000 at 1 node: X 3 Y 7 reads 18100"},
        {"one just below",
         {{20, 40, 14001, -2}},
         "raw data outside 14000..18000 at 1 node: X 20 Y 40 reads 13999 (reference 14001 + delta "
         "-2)"},
        {"a sum beyond 16 bits",
         {{0, 0, 32700, 100}},
         "raw data outside 14000..18000 at 1 node: X 0 Y 0 reads -32736 (reference 32700 + delta "
         "100, wrapped"},
        {"two nodes",
         {{10, 30, 12500, 0}, {10, 5, 19000, 0}},
         "raw data outside 14000..18000 at 2 nodes: X 10 Y 5 reads 19000 (reference 19000 + "
         "delta 0), X 10 Y 30 reads 12500"},
    };
    for (const FrameCase &c : cases) {
        ControllerConfig config;
        config.diagnostic.nodes = c.nodes;
        Controller controller(config);
        boardsim::DiagnosticFrames frames;
        // The frames learn the object addresses and the matrix size from the information block, so
        // it must be loaded before the first page.
        frames.load(controller.info_block());
        std::string refusal, summary;
        const std::string references = read_frame(controller, frames, 0x11, &refusal, &summary);
        // References alone cannot be judged, because the sum needs the deltas too; neither text
        // may appear until the second frame is read.
        EXPECT_EQ(refusal + summary, "") << c.what << ": judged before the deltas were read";
        const std::string deltas = read_frame(controller, frames, 0x10, &refusal, &summary);
        // Every node's value shows, X line by X line.
        EXPECT_EQ(count_values(references), 32u * 52u) << c.what;
        EXPECT_EQ(count_values(deltas), 32u * 52u) << c.what;
        EXPECT_NE(references.find("\n            X 31 Y 26..51: "), std::string::npos) << c.what;
        // A finished pair of frames gives either a summary or a refusal, and the other text must
        // stay empty.
        if (c.refusal.empty()) {
            EXPECT_EQ(refusal, "") << c.what;
            EXPECT_EQ(summary, "raw data (reference + delta) within 14000..18000 at every node")
                << c.what;
        } else {
            EXPECT_EQ(refusal.rfind(c.refusal, 0), 0u) << c.what << ": " << refusal;
            EXPECT_EQ(summary, "") << c.what;
        }
    }
}

TEST(CaptureFrames, AValueShowsAtItsNode) {
    ControllerConfig config;
    config.diagnostic.nodes = {{3, 27, 17123, 0}};
    Controller controller(config);
    boardsim::DiagnosticFrames frames;
    frames.load(controller.info_block());
    std::string refusal, summary;
    const std::string references = read_frame(controller, frames, 0x11, &refusal, &summary);
    // X line 3 starts inside a page: its line breaks where the page ends.
    const size_t line = references.find("X 3 Y 26..");
    ASSERT_NE(line, std::string::npos) << references.substr(0, 600);
    // This is where Y 26's value begins. The next space after it comes right before Y 27's value,
    // so 17123 must be found exactly there, one place after the first.
    const size_t first = references.find(": ", line) + 2;
    EXPECT_EQ(references.find(" 17123 ", line), references.find(' ', first))
        << references.substr(line, 200);
}

// Two reasons to print nothing: without an information block the object addresses are unknown, and
// a page with an unexpected number ends the frame.
TEST(CaptureFrames, NoFrameIsFollowedBeforeTheBlockIsKnownOrAfterABadPage) {
    Controller controller;
    boardsim::DiagnosticFrames frames;
    std::string refusal, summary;
    EXPECT_EQ(read_frame(controller, frames, 0x11, &refusal, &summary), "")
        << "no information block yet";

    ControllerConfig config;
    // Page 5 answers with a wrong number. The helper still reads all 26 pages, so the count also
    // proves that the pages after the bad one are ignored.
    config.diagnostic.wrong_number_page = 5;
    Controller wrong(config);
    frames.load(wrong.info_block());
    const std::string values = read_frame(wrong, frames, 0x11, &refusal, &summary);
    EXPECT_EQ(count_values(values), 5u * 64u) << "pages 0 to 4 show; the frame ends at page 5";
}

}  // namespace
