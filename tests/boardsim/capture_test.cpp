// Captures without USB: the reader's one line for each kind of bad file, the
// fuzz seeds and regressions replayed, and the replay board's rules for a
// station that departs from the capture.
#include "boardsim/capture/bridge_capture.h"
#include "boardsim/capture/capture_decode.h"
#include "boardsim/capture/capture_read.h"
#include "boardsim/usbfs/pcapng_write.h"
#include "boardsim/capture/replay_board.h"
#include "fuzz/capture_harness.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;
using boardsim::usbmon::Header;

// Appends the low bytes of the value, least significant first: 0xA1B2C3D4 in 4 bytes becomes D4 C3
// B2 A1. Anything above the requested bytes is dropped.
void put(Bytes &out, uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i)
        out.push_back(uint8_t(value >> (8 * i)));
}

// The 24-byte header of a classic pcap file; its size is why the errors below place packet 1 at
// byte 24.
Bytes pcap_header(uint32_t link_type) {
    Bytes b;
    put(b, 0xA1B2C3D4, 4);
    // The format version, 2.4, as two 16-bit numbers.
    put(b, 2, 2);
    put(b, 4, 2);
    // The time zone and timestamp accuracy fields, both zero; the next two fields are the snap
    // length and the link type.
    put(b, 0, 8);
    put(b, 65535, 4);
    put(b, link_type, 4);
    return b;
}

// A record of `captured` bytes of a packet that had `original` (0: as many).
Bytes pcap_record(uint32_t captured, const Bytes &data, uint32_t original = 0) {
    // The captured length is written as given and not taken from the data, so a test can declare
    // more bytes than it appends: 64 with only 30 present makes a truncated record.
    Bytes b;
    put(b, 1, 4);
    put(b, 2, 4);
    put(b, captured, 4);
    put(b, original ? original : captured, 4);
    b.insert(b.end(), data.begin(), data.end());
    return b;
}

Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes &p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// The base header the tests adjust: the submission ('S') of an interrupt transfer to OUT endpoint
// 2 of device 2 on bus 1. An IN completion is made from it by setting type 'C' and endpoint 0x81.
Header out_submit(uint64_t id, const Bytes &) {
    Header h;
    h.id = id;
    h.type = 'S';
    h.transfer_type = 1;
    h.endpoint = 0x02;
    h.devnum = 2;
    h.busnum = 1;
    return h;
}

// The three blocks of a minimal pcapng file, in the order they must stand: section, interface,
// packet. The packet refers to an interface, so leaving out USB_IDB gives the
// undescribed-interface case.
const Bytes SHB = boardsim::pcapng_section_header("test");
// Link type 220 is Linux USB with the 64-byte usbmon header; the pcap files below use the same
// type.
const Bytes USB_IDB = boardsim::pcapng_interface(220, "usbmon1");
const Bytes PACKET = boardsim::pcapng_usb_packet(out_submit(1, {}), Bytes(64, 0));

// The error is compared as a prefix, so offsets and sizes later in the line are not pinned down.
struct BadFile {
    const char *what;
    Bytes bytes;
    const char *error;  // the start of the one line
};

// The damaged pcapng files are copies of one good file with a single field changed or the end
// removed, so each error can come only from that change.
TEST(CaptureRead, EveryBadFileGivesOneLine) {
    Bytes cut_block = cat({SHB, USB_IDB, PACKET});
    cut_block.resize(cut_block.size() - 10);
    Bytes odd_length = cat({SHB, USB_IDB, PACKET});
    // Bytes 4 to 7 of a pcapng block hold its total length. Adding 2 to the low byte breaks the
    // rule that the length is a multiple of 4.
    odd_length[SHB.size() + USB_IDB.size() + 4] += 2;
    Bytes other_trailer = cat({SHB, USB_IDB, PACKET});
    // A block repeats its length in its last four bytes. Adding 4 keeps a multiple of 4, so the
    // disagreement with the leading length is the only thing wrong.
    other_trailer[other_trailer.size() - 4] += 4;
    Bytes enormous = cat({SHB, USB_IDB, PACKET});
    // The captured length stands 20 bytes into the block, after the type, block length, interface
    // number and two timestamp halves. All ones claims almost 4 GiB, which has to be refused from
    // the number alone.
    for (int i = 0; i < 4; ++i)  // the enhanced packet's captured length
        enormous[SHB.size() + USB_IDB.size() + 20 + size_t(i)] = 0xFF;
    Bytes header_cut = pcap_header(220);
    // Keeps 20 of the 24 header bytes, so the link type is missing.
    header_cut.resize(20);
    const std::vector<BadFile> cases = {
        {"empty", {}, "the file is empty"},
        {"three bytes", {1, 2, 3}, "truncated"},
        {"a text file",
         {'h', 'e', 'l', 'l', 'o'},
         "not a pcap or pcapng file (it starts with 68 65 6c 6c)"},
        {"a pcap header cut short", header_cut, "truncated"},
        {"a pcap of Ethernet", pcap_header(1), "link type 1 is not a Linux USB capture"},
        {"a pcap packet of 4 GiB", cat({pcap_header(220), pcap_record(0xFFFFFFF0u, {})}),
         "packet 1 at byte 24 claims"},
        {"a pcap packet cut short", cat({pcap_header(220), pcap_record(64, Bytes(30, 0))}),
         "truncated: packet 1"},
        {"a pcap packet shorter than its header",
         cat({pcap_header(220), pcap_record(10, Bytes(10, 0))}),
         "packet 1 at byte 24 is shorter than a usbmon header"},
        {"a pcap packet a snap length cut inside its header",
         cat({pcap_header(220), pcap_record(40, Bytes(40, 0), 128)}),
         "packet 1 at byte 24 was cut by the capture to 40 of its 128 bytes, less than its usbmon "
         "header"},
        {"a pcapng block cut short", cut_block, "truncated: the block at byte"},
        {"a pcapng block length not a multiple of 4", odd_length, "the block at byte"},
        {"a pcapng block whose lengths differ", other_trailer, "the block at byte"},
        {"a pcapng packet of 4 GiB", enormous, "packet 1 at byte"},
        {"a pcapng packet on an undescribed interface", cat({SHB, PACKET}), "packet 1 at byte"},
        {"a pcapng of Ethernet only", cat({SHB, boardsim::pcapng_interface(1, "eth0")}),
         "link type 1 is not"},
    };
    for (const BadFile &c : cases) {
        const boardsim::CaptureContents read = boardsim::read_capture(c.bytes.data(), c.bytes.size());
        // A position of 0 means the error starts with the expected text; a file read without an
        // error would have an empty error and fail here.
        EXPECT_EQ(read.error.rfind(c.error, 0), 0u) << c.what << ": " << read.error;
        EXPECT_EQ(read.error.find('\n'), std::string::npos) << c.what;
    }
}

// The same one-packet file is read in both byte orders and must give equal results. The big-endian
// copy is made by reversing each multi-byte number in place.
TEST(CaptureRead, ReadsBothByteOrdersOfPcap) {
    Header h = out_submit(7, {});
    h.len_cap = 4;
    // The record holds 68 bytes: the 64-byte usbmon header and 4 bytes of data.
    Bytes little = cat({pcap_header(220), pcap_record(68, cat({boardsim::usbmon_header_bytes(h, true), {1, 0x51, 2, 7}}))});
    Bytes big = little;
    // Byte-swap the file header's and the record's 32-bit fields and the usbmon header's numbers.
    auto swap = [&](size_t at, int n) { std::reverse(big.begin() + long(at), big.begin() + long(at) + n); };
    // Magic number, the two version halves, snap length and link type. Bytes 8 to 15 are zero and
    // read the same either way.
    swap(0, 4), swap(4, 2), swap(6, 2), swap(16, 4), swap(20, 4);
    // The record header is four 32-bit numbers: seconds, microseconds, captured length and
    // original length.
    for (size_t at = 24; at < 40; at += 4)
        swap(at, 4);
    // The usbmon header starts after the 24-byte file header and the 16-byte record header.
    const size_t u = 40;
    // The transfer's id, bus number, seconds, microseconds, status, length and captured length.
    // Type, transfer type, endpoint and device number at offsets 8 to 11 are single bytes and stay
    // as they are, as does the data after the header.
    swap(u, 8), swap(u + 12, 2), swap(u + 16, 8), swap(u + 24, 4), swap(u + 28, 4), swap(u + 32, 4), swap(u + 36, 4);
    for (const Bytes &file : {little, big}) {
        const boardsim::CaptureContents read = boardsim::read_capture(file.data(), file.size());
        ASSERT_EQ(read.error, "");
        ASSERT_EQ(read.packets.size(), 1u);
        EXPECT_EQ(read.packets[0].header.id, 7u);
        EXPECT_EQ(read.packets[0].header.busnum, 1);
        EXPECT_EQ(read.packets[0].data, (Bytes{1, 0x51, 2, 7}));
    }
}

// One packet described by the three places that can reveal a cut: the usbmon header's two lengths,
// the bytes actually kept, and the record's original length.
struct CutCase {
    const char *what;
    char flag_data;     // 0 when the packet carries data
    uint32_t length;    // the transfer's length in the usbmon header
    uint32_t len_cap;   // the data usbmon took
    size_t kept;        // the data bytes in the file
    uint32_t original;  // the record's original length, header included
    bool cut;
};

// A packet is cut when the file holds less of its data than the transfer
// carried, whatever cut it: a snap length, or usbmon's own limit.
TEST(CaptureRead, APacketIsCutWhenTheFileHoldsLessDataThanTheTransferCarried) {
    // A snap length of 80 leaves 80 - 64 = 16 data bytes. In the half-taken report the record
    // itself is complete (32 + 64 = 96), so only length 64 against len_cap 32 shows the cut. The
    // marks '<' and '>' say that no data comes with the packet, so its length of 64 is not a loss.
    const std::vector<CutCase> cases = {
        {"a whole IN report", 0, 64, 64, 64, 128, false},
        {"an IN report a snap length of 80 cut", 0, 64, 64, 16, 128, true},
        {"an IN report usbmon took half of", 0, 64, 32, 32, 96, true},
        // Older libpcap counts an IN submission's length though it carries no data.
        {"an IN submission with its length counted", '<', 64, 0, 0, 128, false},
        {"an OUT completion", '>', 64, 0, 0, 64, false},
    };
    for (const CutCase &c : cases) {
        Header h = out_submit(1, {});
        h.flag_data = c.flag_data;
        h.length = c.length;
        h.len_cap = c.len_cap;
        const Bytes record = cat({boardsim::usbmon_header_bytes(h, true), Bytes(c.kept, 0x5A)});
        // The captured length is the record's real size, so the file itself is well formed and the
        // reader must not report an error.
        const Bytes file =
            cat({pcap_header(220), pcap_record(uint32_t(record.size()), record, c.original)});
        const boardsim::CaptureContents read = boardsim::read_capture(file.data(), file.size());
        ASSERT_EQ(read.error, "") << c.what;
        ASSERT_EQ(read.packets.size(), 1u) << c.what;
        EXPECT_EQ(read.packets[0].cut(), c.cut) << c.what;
        EXPECT_EQ(read.packets[0].data.size(), c.kept) << c.what;
        // For a cut packet data_bytes is what the transfer carried, 64, and not what was kept.
        // Otherwise it equals len_cap, which is 0 for the two packets without data.
        EXPECT_EQ(read.packets[0].data_bytes, c.cut ? 64u : c.len_cap) << c.what;
    }
}

// A register read whose 64-byte reply the file holds only 16 bytes of: cut
// by the capture (a snap length), or sent short by the bridge.
TEST(CaptureDecode, AReplyTheCaptureCutIsNamedSoAndNotBlamedOnTheBridge) {
    // Both rounds put the same 16 reply bytes in the file; only the declared lengths differ, so
    // the decoder has to tell the two apart from the headers.
    for (const bool cut : {true, false}) {
        Header out = out_submit(1, {});
        // A flag_data of 0 says that data accompanies the packet.
        out.flag_data = 0;
        out.length = out.len_cap = 64;
        Bytes request(64, 0);
        request[0] = 0x01, request[1] = 0x51, request[2] = 0x02, request[3] = 7;
        Header in = out_submit(2, {});
        in.type = 'C';
        in.endpoint = 0x81;
        in.flag_data = 0;
        // When cut, the header says 64 bytes crossed the bus; when short, it says 16, and the file
        // then holds all there was.
        in.length = in.len_cap = cut ? 64 : 16;
        const Bytes reply = {0x01, 0x00, 7, 0xA2, 0x00, 0x10, 0xAA, 0x20,
                             0x34, 0x12, 0, 0,    0,    0,    0,    0};
        const Bytes out_record = cat({boardsim::usbmon_header_bytes(out, true), request});
        const Bytes in_record = cat({boardsim::usbmon_header_bytes(in, true), reply});
        // The cut reply is recorded with 80 captured bytes of an original 128 (64 of header and 64
        // of data). An original length of 0 makes pcap_record repeat the captured length, so
        // nothing looks lost.
        const Bytes file =
            cat({pcap_header(220), pcap_record(uint32_t(out_record.size()), out_record),
                 pcap_record(uint32_t(in_record.size()), in_record, cut ? 128 : 0)});
        const std::string text =
            boardsim::decode_capture(boardsim::read_capture(file.data(), file.size()));
        // Each branch also checks that the other explanation is absent, so a decoder that printed
        // both would fail.
        if (cut) {
            EXPECT_NE(
                text.find("1 IN report cut by the capture (the first keeps 16 of its 64 bytes)"),
                std::string::npos)
                << text;
            EXPECT_NE(text.find("the conversation shows no failure in what the capture kept\n"
                                "the capture cut 1 of the bridge's packets short (the first, "
                                "packet 2, keeps 16 of its 64 data bytes), as a snap length does"),
                      std::string::npos)
                << text;
            EXPECT_EQ(text.find("short IN report"), std::string::npos) << text;
        } else {
            // The failure is placed at packet 1, the request, although the short reply is packet
            // 2.
            EXPECT_NE(text.find("the conversation failed at packet 1 (0.000 s): a short IN report: "
                                "16 of 64 bytes"),
                      std::string::npos)
                << text;
            EXPECT_EQ(text.find("cut"), std::string::npos) << text;
        }
    }
}

// The capture fuzz target's seeds and every input that once broke it.
TEST(CaptureRead, FuzzSeedsAndRegressionsRunClean) {
    // The files are counted because an empty directory would otherwise let the test pass without
    // running anything.
    size_t files = 0;
    for (const char *dir : {"fuzz/corpus/capture", "fuzz/regressions/capture"}) {
        // The path starts from the source directory, so the test does not depend on where it is
        // run. A missing directory throws and fails the test.
        for (const auto &entry : std::filesystem::directory_iterator(std::string(QUILLFEN_SOURCE_DIR) + "/" + dir)) {
            std::ifstream in(entry.path(), std::ios::binary);
            // The extra parentheses keep this from being parsed as a function declaration.
            const Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            // Nothing is compared here: the input passes if the harness returns normally.
            quillfen::fuzz::run_capture(bytes.data(), bytes.size());
            ++files;
        }
    }
    EXPECT_GE(files, 5u);
}

// ------------------------------------------------------------- replay rules

Bytes report(std::initializer_list<uint8_t> start) {
    // Fills the report with zeros up to 64 bytes, the full size, because the tests compare whole
    // reports.
    Bytes r(start);
    r.resize(64, 0);
    return r;
}

// A register read request with its address low byte first: read_frame(0xF8, 1) starts 01 51 02 01
// F8 00.
Bytes read_frame(uint16_t address, uint8_t count) {
    return report({0x01, 0x51, 0x02, count, uint8_t(address), uint8_t(address >> 8)});
}

// The reply to a register read: the byte count at offset 2 and the data from offset 3, so at most
// 61 data bytes fit.
Bytes read_reply(std::initializer_list<uint8_t> data) {
    Bytes r(64, 0);
    r[0] = 0x01;
    r[2] = uint8_t(data.size());
    size_t at = 3;
    for (uint8_t b : data)
        r[at++] = b;
    return r;
}

// Pairs one OUT report with the IN reports that followed it. Both arguments are taken by value and
// moved in, so the fixture can pass temporaries.
boardsim::CapturedExchange exchange(Bytes out, std::vector<Bytes> replies) {
    boardsim::CapturedExchange e;
    e.out = std::move(out);
    for (Bytes &r : replies)
        e.replies.push_back({std::move(r), 0});
    return e;
}

// Holds a small hand-made capture and a replay board that is built from it on first use. A test
// can therefore still change the capture, as long as it does so before its first send() or board()
// call.
class Replay : public ::testing::Test {
protected:
    // Reads the message count twice (0, then 1), writes a self-test code,
    // reads the message, streams two reading cycles.
    Replay() {
        // The message count is polled twice with different answers, and the stream command is sent
        // twice with different data, so a test can see which recorded exchange was used.
        capture_.exchanges = {
            exchange(read_frame(0xF8, 1), {read_reply({0})}),
            exchange(read_frame(0xF8, 1), {read_reply({1})}),
            exchange(report({0x01, 0x51, 0x03, 0x00, 0x9B, 0x01, 0x12}), {report({0x01, 0x04})}),
            exchange(read_frame(0xF9, 2), {read_reply({0x0C, 0xFE})}),
            exchange(report({0x02, 0xE1}), {report({0x02, 0xE1}), report({0x02, 1, 0xAA})}),
            exchange(report({0x02, 0xE1}), {report({0x02, 0xE1}), report({0x02, 1, 0xBB})}),
        };
    }
    // Returns only the data of the replies. Whether the board asked for an unplug is lost here, so
    // a test that needs it calls on_out itself.
    std::vector<Bytes> send(const Bytes &out) {
        std::vector<Bytes> replies;
        for (const boardsim::InReport &r : board().on_out(out.data(), out.size()).replies)
            replies.push_back(r.data);
        return replies;
    }
    boardsim::ReplayBoard &board() {
        // The callback collects everything the board reports in said_, so tests can check both the
        // text and that nothing was added later.
        if (!board_)
            board_ = std::make_unique<boardsim::ReplayBoard>(capture_, [this](const std::string &s) { said_ += s; });
        return *board_;
    }
    boardsim::BridgeCapture capture_;
    std::unique_ptr<boardsim::ReplayBoard> board_;
    std::string said_;
};

TEST_F(Replay, InStepEachReportGetsItsRecordedReplies) {
    EXPECT_EQ(send(read_frame(0xF8, 1)), std::vector<Bytes>{read_reply({0})});
    EXPECT_EQ(send(read_frame(0xF8, 1)), std::vector<Bytes>{read_reply({1})});
    EXPECT_FALSE(board().diverged());
}

// The third poll has no recorded exchange at its place, where the capture has the self-test write.
// It is answered with the last value read from that register and does not use up an exchange, so
// the write that follows still gets its recorded reply.
TEST_F(Replay, AnExtraPollIsAnsweredFromTheRegistersAsTheyAre) {
    send(read_frame(0xF8, 1));
    EXPECT_EQ(send(read_frame(0xF8, 1)), std::vector<Bytes>{read_reply({1})});
    // Polled once more than the capture did: still 1, and the capture goes on.
    EXPECT_EQ(send(read_frame(0xF8, 1)), std::vector<Bytes>{read_reply({1})});
    EXPECT_EQ(send(report({0x01, 0x51, 0x03, 0x00, 0x9B, 0x01, 0x12})), std::vector<Bytes>{report({0x01, 0x04})});
    EXPECT_FALSE(board().diverged());
}

// After one poll the station sends the write, so the board passes over the second recorded poll
// instead of calling it a departure. The read of 0xF9 returned 0C FE, which puts FE at 0xFA, and
// that lets a one-byte read there be answered although the capture has no such report.
TEST_F(Replay, FewerPollsSkipAheadToTheReportTheStationSends) {
    send(read_frame(0xF8, 1));
    EXPECT_EQ(send(report({0x01, 0x51, 0x03, 0x00, 0x9B, 0x01, 0x12})), std::vector<Bytes>{report({0x01, 0x04})});
    EXPECT_EQ(send(read_frame(0xF9, 2)), std::vector<Bytes>{read_reply({0x0C, 0xFE})});
    // A read of bytes the capture showed, in another cut: from the registers.
    EXPECT_EQ(send(read_frame(0xFA, 1)), std::vector<Bytes>{read_reply({0xFE})});
}

TEST_F(Replay, StreamsReplayTheCyclesInOrderThenTheLastAgain) {
    // Two of these polls are in the capture and two are extra. The first stream command then also
    // skips the write and the message read that come before it in the capture.
    for (int i = 0; i < 4; ++i)
        send(read_frame(0xF8, 1));
    const Bytes command = report({0x02, 0xE1});
    // Reply 0 echoes the command and reply 1 carries the data, whose byte 2 tells the cycles
    // apart. The third command finds no further cycle and gets the second one's data again.
    EXPECT_EQ(send(command).at(1)[2], 0xAA);
    EXPECT_EQ(send(command).at(1)[2], 0xBB);
    EXPECT_EQ(send(command).at(1)[2], 0xBB);
    EXPECT_FALSE(board().diverged());
}

// A departure is a report that neither the rest of the capture nor the known registers can answer.
// It is final: from then on the board gives no replies and says nothing more.
TEST_F(Replay, ADepartureIsReportedOnceWithBothReportsAndTheBoardFallsSilent) {
    send(read_frame(0xF8, 1));
    EXPECT_TRUE(send(read_frame(0x4000, 4)).empty());  // never seen
    EXPECT_TRUE(board().diverged());
    EXPECT_NE(said_.find("at its OUT report 2"), std::string::npos) << said_;
    EXPECT_NE(said_.find("0000   01 51 02 01 f8 00"), std::string::npos) << said_;  // what the capture has
    EXPECT_NE(said_.find("0000   01 51 02 04 00 40"), std::string::npos) << said_;  // what the station sent
    // Copied before the next send, so the last check can show that a further report adds no text.
    const std::string once = said_;
    EXPECT_TRUE(send(read_frame(0xF8, 1)).empty());  // even a report the capture has
    EXPECT_EQ(said_, once);
}

TEST_F(Replay, TheBridgeLeavingTheBusIsReplayedAsAnUnplug) {
    // This must come before the first send(), which builds the board from the capture.
    capture_.exchanges[1].vanished = true;
    send(read_frame(0xF8, 1));
    // The second poll reaches the exchange marked as vanished. It goes straight to on_out because
    // the unplug flag is what is tested.
    EXPECT_TRUE(board().on_out(read_frame(0xF8, 1).data(), 64).unplug);
}

}  // namespace
