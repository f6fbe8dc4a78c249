// Traces end to end, with the real station (quillfen-run) under quillfen-sim:
// each listed scenario recorded with --trace, the file read by tshark (the
// Wireshark decoder, not ours), and replayed with --replay to a run that ends
// at the same place with the same report; and captures in other programs'
// forms (libpcap of link type 189 with another device interleaved, a pcap
// converted by editcap) replayed the same way.
#include "boardsim/capture/bridge_capture.h"
#include "boardsim/capture/capture_read.h"
#include "boardsim/model/scenarios.h"

#include "tests/support/scenario_cases.h"
#include "tests/support/shell_command.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

using boardsim::Scenario;

using Outcome = quillfen::testing::CommandResult;
using Folder = quillfen::testing::StationFolder;

Outcome shell(const std::string &command) { return quillfen::testing::run_command(command); }

const std::string STATION = std::string(QUILLFEN_RUN) + " --no-records --touch-timeout 1";

Outcome record(const std::string &scenario, const std::string &trace) {
    return shell(std::string(QUILLFEN_SIM) + " --scenario " + scenario + " --latency-us 0 --finger-size 16 --trace " +
                 trace + " -- " + STATION + " 2>/dev/null");
}

Outcome replay(const std::string &capture, const std::string &errors) {
    return shell(std::string(QUILLFEN_SIM) + " --replay " + capture + " -- " + STATION + " 2>" + errors);
}

// The report as the operator reads it, without the run's date line and the
// seconds each test took.
std::string report_texts(const std::string &out) {
    std::istringstream in(out);
    std::string line, texts;
    for (bool first = true; std::getline(in, line); first = false) {
        if (first)
            continue;
        const size_t last = line.find_last_of(' ');
        if (last != std::string::npos && line.find_first_not_of("0123456789.", last + 1) == std::string::npos &&
            line.find('.', last) != std::string::npos)
            line.erase(last);
        texts += line + "\n";
    }
    return texts;
}

std::string read_text(const std::string &path) {
    std::ifstream in(path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

boardsim::CaptureContents read_capture_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return boardsim::read_capture(bytes.data(), bytes.size());
}

std::string hex(const std::vector<uint8_t> &bytes) {
    std::string s;
    char b[4];
    for (uint8_t v : bytes) {
        snprintf(b, sizeof b, "%02x", v);
        s += b;
    }
    return s;
}

// tshark reads the whole file without a complaint, and sees on the bridge's
// interrupt endpoints the same URBs, statuses and data as were recorded.
void expect_tshark_agrees(const std::string &trace, const Folder &folder) {
    const Outcome t = shell("tshark -r " + trace +
                            " -T fields -E separator=/t -e usb.urb_type -e usb.endpoint_address -e usb.urb_status"
                            " -e usb.capdata -e usbhid.data 2>" + folder / "tshark.err");
    ASSERT_EQ(t.status, 0) << read_text(folder / "tshark.err");
    std::istringstream errors(read_text(folder / "tshark.err"));
    for (std::string line; std::getline(errors, line);)
        EXPECT_NE(line.find("Running as user"), std::string::npos) << "tshark: " << line;

    const boardsim::CaptureContents ours = read_capture_file(trace);
    ASSERT_EQ(ours.error, "");
    std::istringstream lines(t.out);
    std::map<std::string, int> urbs_by_tshark, urbs_recorded;
    size_t index = 0;
    for (std::string line; std::getline(lines, line); ++index) {
        ASSERT_LT(index, ours.packets.size()) << "tshark shows more packets than were written";
        const boardsim::UsbPacket &p = ours.packets[index];
        std::istringstream fields(line);
        std::string type, endpoint, status, raw, hid;
        std::getline(fields, type, '\t');
        std::getline(fields, endpoint, '\t');
        std::getline(fields, status, '\t');
        std::getline(fields, raw, '\t');
        std::getline(fields, hid, '\t');
        // Raw data, or HID data once tshark has seen the interface's class;
        // tshark prints the one with colons, the other without.
        std::string data = raw + hid;
        data.erase(std::remove(data.begin(), data.end(), ':'), data.end());
        urbs_by_tshark[endpoint + " " + type] += 1;
        char ours_endpoint[8];
        snprintf(ours_endpoint, sizeof ours_endpoint, "0x%02x", p.header.endpoint);
        urbs_recorded[std::string(ours_endpoint) + " '" + p.header.type + "'"] += 1;
        EXPECT_EQ(status, std::to_string(p.header.status)) << "packet " << p.number;
        if (p.header.transfer_type == boardsim::usbmon::INTERRUPT && !p.data.empty()) {
            EXPECT_EQ(data, hex(p.data)) << "packet " << p.number;
        }
    }
    EXPECT_EQ(index, ours.packets.size());
    EXPECT_EQ(urbs_by_tshark, urbs_recorded);
    // Every report submitted on the bridge's endpoints completes.
    EXPECT_EQ(urbs_by_tshark["0x02 'S'"], urbs_by_tshark["0x02 'C'"]);
    EXPECT_EQ(urbs_by_tshark["0x81 'S'"], urbs_by_tshark["0x81 'C'"]);
}

// What --decode says of a scenario's trace, where the protocol shows it;
// "s): " starts the summary's first finding.
const std::map<std::string, std::vector<std::string>> DECODED = {
    {"healthy",
     {"\nthe conversation shows no failure\n", "every node showed a touch within",
      "raw data (reference + delta) within 14000..18000 at every node",
      "\n            X 31 Y 26..51: "}},
    {"busy-controller", {"\nthe conversation shows no failure\n"}},
    {"wrong-strings", {"s): string 1 reads \"KESTROVA\" where the station needs \"Kestrova\""}},
    {"no-reply", {"no reply: the host gave up waiting after 2.0 s"}},
    {"bad-checksum", {"s): the information block's checksum reads 0x"}},
    {"wrong-identity", {"s): the controller is of family 0xa1 where the station needs 0xa2"}},
    {"wrong-matrix", {"s): the controller's matrix is 24 x 52 where the station needs 32 x 52"}},
    {"register-mismatch", {"s): user data reads back 0xc0 at 0x0149 (+63) where 0x3f was written"}},
    {"no-avdd", {"the self-test reported analog power (AVdd) not present (0x01)"}},
    {"short-to-ground", {"self-test status 0x12, pin fault (02 06 12)"}},
    {"raw-too-high",
     {"s): raw data outside 14000..18000 at 1 node: X 3 Y 7 reads 18100 (reference 18100 + delta"}},
    {"raw-too-low",
     {"s): raw data outside 14000..18000 at 1 node: X 20 Y 40 reads 13900 (reference 13900 + "
      "delta"}},
    {"raw-out-of-range",
     {"s): raw data outside 14000..18000 at 3 nodes: X 10 Y 5 reads 13000 (reference 13000 + "
      "delta 0), X 10 Y 6 reads 19000 (reference 19000 + delta 0), X 10 Y 30 reads 12500"}},
    {"raw-overflow",
     {"s): raw data outside 14000..18000 at 1 node: X 0 Y 0 reads -32736 (reference 32700 + delta "
      "100, wrapped"}},
    {"page-not-ready", {"the diagnostic command was never taken: 501 polls"}},
    {"wrong-page",
     {"the diagnostic page is mode 0x11 page 6 where mode 0x11 page 5 was asked for"}},
    {"dead-node", {"1 node never showed a touch in"}},
    {"stream-stops", {"the stream stopped after 55 of 56 reports"}},
    {"unplugged-mid-run", {"!! the bridge left the bus"}},
    {"selftest-silent", {"the same exchange repeated"}},
};

class TraceRoundTrip : public ::testing::TestWithParam<Scenario> {};

TEST_P(TraceRoundTrip, TsharkReadsItAndTheReplayEndsWhereTheRunEnded) {
    const Scenario &s = GetParam();
    Folder folder;
    const std::string trace = folder / (s.name + ".pcapng");
    const Outcome original = record(s.name, trace);
    ASSERT_TRUE(std::filesystem::exists(trace));
    expect_tshark_agrees(trace, folder);
    if (auto decoded = DECODED.find(s.name); decoded != DECODED.end()) {
        const Outcome d = shell(std::string(QUILLFEN_SIM) + " --decode " + trace + " 2>&1");
        EXPECT_EQ(d.status, 0);
        for (const std::string &expected : decoded->second)
            EXPECT_NE(d.out.find(expected), std::string::npos)
                << expected << "\n"
                << d.out.substr(d.out.size() - std::min<size_t>(d.out.size(), 600));
    }

    const Outcome replayed = replay(trace, folder / "replay.err");
    const std::string errors = read_text(folder / "replay.err");
    if (!s.config.present || s.config.usb.product_id != boardsim::BRIDGE_PRODUCT) {
        // No bridge ever talked: the capture holds none, and is refused in one line.
        EXPECT_EQ(replayed.status, 127);
        EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1) << errors;
        EXPECT_NE(errors.find("no bridge (03eb:212c)"), std::string::npos) << errors;
        return;
    }
    EXPECT_EQ(replayed.status, original.status) << errors;
    EXPECT_EQ(report_texts(replayed.out), report_texts(original.out)) << errors;
    EXPECT_EQ(errors.find("departed"), std::string::npos) << errors;
}

INSTANTIATE_TEST_SUITE_P(Listed, TraceRoundTrip, ::testing::ValuesIn(boardsim::scenarios()),
                         quillfen::testing::scenario_test_name);

// The healthy run in the numbers the station's structure gives, per
// endpoint: 294 exchanges (an OUT and an IN report each) before the touch
// test's first reading cycle, which starts with bridge command 0x86; then per
// cycle 10 exchanges and the 56 streamed IN reports. The only IN transfers
// that end without a report are the drains before each connection.
TEST(TraceContents, HealthyRunHasTheStationsReportsOnEachEndpoint) {
    Folder folder;
    const std::string trace = folder / "healthy.pcapng";
    ASSERT_EQ(record("healthy", trace).status, 0);
    const Outcome t = shell("tshark -r " + trace + " -Y 'usb.transfer_type == 1'" +
                            " -T fields -e usb.urb_type -e usb.endpoint_address -e usb.urb_status -e usbhid.data"
                            " 2>/dev/null");
    ASSERT_EQ(t.status, 0);
    std::istringstream lines(t.out);
    std::map<std::string, long> reports, before_touch_test;
    long cycles = 0, streams = 0, unanswered = 0;
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::string type, endpoint, status, data;
        std::getline(fields, type, '\t');
        std::getline(fields, endpoint, '\t');
        std::getline(fields, status, '\t');
        std::getline(fields, data, '\t');
        // OUT reports as submitted (with their data), IN reports as completed.
        if ((endpoint == "0x02") != (type == "'S'"))
            continue;
        if (endpoint == "0x81" && status != "0") {
            unanswered += 1;
            continue;
        }
        if (endpoint == "0x02" && data.rfind("0186", 0) == 0 && cycles++ == 0)
            before_touch_test = reports;
        streams += endpoint == "0x02" && data.rfind("02e1", 0) == 0;
        reports[endpoint] += 1;
    }
    EXPECT_EQ(before_touch_test["0x02"], 294);
    EXPECT_EQ(before_touch_test["0x81"], 294);
    EXPECT_GT(cycles, 1);
    EXPECT_EQ(streams, cycles);
    EXPECT_EQ(reports["0x02"], 294 + 10 * cycles);
    EXPECT_EQ(reports["0x81"], 294 + 66 * cycles);
    EXPECT_EQ(unanswered, 2);
}

// A capture as another program writes it: big-endian libpcap, link type 189,
// a mouse enumerated and reporting on its own endpoint 0x81 in between.
TEST(ForeignCapture, Pcap189WithAnotherDeviceReplaysTheSameRun) {
    Folder folder;
    const std::string trace = folder / "run.pcapng";
    const Outcome original = record("short-to-ground", trace);
    const std::string foreign = folder / "foreign.pcap";
    ASSERT_EQ(shell("python3 " + std::string(FOREIGN_CAPTURE) + " " + trace + " " + foreign).status, 0);
    ASSERT_EQ(shell("tshark -r " + foreign + " >/dev/null 2>&1").status, 0);

    const Outcome replayed = replay(foreign, folder / "replay.err");
    const std::string errors = read_text(folder / "replay.err");
    EXPECT_EQ(replayed.status, original.status) << errors;
    EXPECT_EQ(report_texts(replayed.out), report_texts(original.out)) << errors;
    EXPECT_NE(errors.find("device 1.3 (046d:c077) is not the bridge: ignored"), std::string::npos) << errors;
}

// The same run converted by Wireshark's editcap to libpcap.
TEST(ForeignCapture, EditcapPcapReplaysTheSameRun) {
    Folder folder;
    const std::string trace = folder / "run.pcapng";
    const Outcome original = record("no-avdd", trace);
    const std::string converted = folder / "converted.pcap";
    ASSERT_EQ(shell("editcap -F pcap " + trace + " " + converted + " 2>&1").status, 0);
    const Outcome replayed = replay(converted, folder / "replay.err");
    EXPECT_EQ(replayed.status, original.status) << read_text(folder / "replay.err");
    EXPECT_EQ(report_texts(replayed.out), report_texts(original.out));
}

// The same run with every packet cut to 80 bytes, as `editcap -s 80` (or a
// capture taken with a snap length) leaves it: the reports are named as cut
// by the capture, not blamed on the bridge, and the replay is refused.
TEST(ForeignCapture, ACaptureCutBySnapLengthIsNamedSoAndNotReplayed) {
    Folder folder;
    const std::string trace = folder / "run.pcapng";
    record("no-avdd", trace);
    const std::string cut = folder / "cut.pcapng";
    ASSERT_EQ(shell("editcap -s 80 " + trace + " " + cut + " 2>&1").status, 0);

    const Outcome d = shell(std::string(QUILLFEN_SIM) + " --decode " + cut + " 2>&1");
    EXPECT_EQ(d.status, 0);
    EXPECT_NE(d.out.find("-- 1 IN report cut by the capture (the first keeps 16 of its 64 bytes)"),
              std::string::npos)
        << d.out.substr(0, 3000);
    EXPECT_NE(d.out.find("packets short (the first, packet 2, keeps 16 of its 18 data bytes), as a "
                         "snap length does"),
              std::string::npos)
        << d.out.substr(d.out.size() - std::min<size_t>(d.out.size(), 600));
    EXPECT_EQ(d.out.find("short IN report"), std::string::npos);

    const Outcome replayed = replay(cut, folder / "replay.err");
    const std::string errors = read_text(folder / "replay.err");
    EXPECT_EQ(replayed.status, 127);
    EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1) << errors;
    EXPECT_NE(errors.find("cut.pcapng: the capture cut "), std::string::npos) << errors;
    EXPECT_NE(errors.find("a replay needs them whole: capture without a snap length"),
              std::string::npos)
        << errors;
}

}  // namespace
