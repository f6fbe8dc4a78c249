/*
 * Turns a capture's packets into a printed account of the bridge's conversation: a header, a line
 * for each control transfer and each run of equal exchanges, then the findings and where the
 * conversation ended. Layout first learns the register map from the whole capture, so that even
 * early lines can name addresses. Decoder then walks the exchanges in order, because what a read
 * should show depends on the writes before it. Findings are gathered while a line is written and
 * put at its end by problems(). The touch marks are filled by lines(), so untouched() has to be
 * called after it.
 */
#include "boardsim/capture/capture_decode.h"

#include "access/diagnostic.h"
#include "access/objects.h"
#include "boardsim/capture/bridge_capture.h"
#include "boardsim/capture/capture_checks.h"
#include "boardsim/capture/capture_frames.h"
#include "boardsim/model/delta_stream.h"
#include "boardsim/capture/text_format.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <optional>

namespace boardsim {
namespace {

constexpr size_t REPORT = 64;
constexpr size_t STREAM_REPORTS = DeltaStream::STREAM_REPORTS;
constexpr size_t FRAME_BYTES = 2 * DeltaStream::FRAME_VALUES;  // one delta a node, X line by X line
constexpr size_t FRAME_STRIDE = DeltaStream::FRAME_STRIDE;
// FLAG marks a finding, which counts as a failure in the summary. NOTE marks a limit of the
// capture itself, which does not.
constexpr const char *FLAG = "\n            !! ";
constexpr const char *NOTE = "\n            -- ";

using namespace quillfen;

// Shows at most the first bytes and then the full length: 20 bytes print as 16 values followed by
// "... (20 bytes)".
std::string bytes_hex(const uint8_t *p, size_t n, size_t most = 16) {
    std::string s;
    for (size_t i = 0; i < n && i < most; ++i)
        s += format_text("%s%02x", i ? " " : "", p[i]);
    if (n > most)
        s += format_text(" ... (%zu bytes)", n);
    return s;
}

std::string object_name(unsigned type) {
    switch (type) {
    case OBJECT_MESSAGE_PROCESSOR: return "message processor";
    case OBJECT_COMMAND_PROCESSOR: return "command processor";
    case 7: return "power";
    case OBJECT_TOUCHSCREEN: return "touchscreen";
    case OBJECT_SELFTEST: return "self-test";
    case OBJECT_DIAGNOSTIC_DATA: return "diagnostic";
    case OBJECT_USER_DATA: return "user data";
    case OBJECT_MESSAGE_COUNT: return "message count";
    default: return "object " + std::to_string(type);
    }
}

std::string selftest_status(uint8_t status) {
    switch (status) {
    case SELFTEST_STATUS_PASS: return "all tests passed";
    case SELFTEST_STATUS_INVALID_COMMAND: return "invalid or unsupported test";
    case SELFTEST_STATUS_TIMEOUT: return "test time-out";
    case SELFTEST_STATUS_AVDD: return "analog power (AVdd) not present";
    case SELFTEST_STATUS_PIN_FAULT: return "pin fault";
    case SELFTEST_STATUS_PIN_FAULT_LOCATED: return "pin fault";
    case SELFTEST_STATUS_AND_GATE: return "AND-gate fault";
    case SELFTEST_STATUS_SIGNAL_LIMIT: return "signal-limit fault";
    case SELFTEST_STATUS_GAIN: return "gain error";
    default: return "an unknown status";
    }
}

// One entry of the object table with the real counts: the table stores size and instances less
// one. report_ids is the number of ids for each instance, not for the whole object.
struct Object {
    uint8_t type;
    uint16_t start;
    unsigned size;
    unsigned instances;
    unsigned report_ids;
};

// The object table as the capture's reads of the information block reveal it.
struct Layout {
    std::optional<std::vector<uint8_t>> identification;  // the first 7 bytes
    std::vector<Object> objects;
    std::vector<std::pair<uint8_t, uint8_t>> report_ids;  // id -> (type, instance); id 0 empty

    // Collects the bytes of the successful reads by address and parses the table from them. It
    // does not matter how the host split its reads, and the first value seen at an address is
    // kept.
    static Layout from(const BridgeCapture &capture) {
        std::vector<int> seen(65536, -1);
        for (const CapturedExchange &e : capture.exchanges) {
            const RegisterFrame fr = register_frame(e.out);
            // A read's reply has its status in byte 1 and its data from byte 3. The length check
            // comes first, so that neither index below can run past the reply.
            if (!fr.valid || fr.write || e.replies.empty() || e.replies[0].data.size() < 3u + fr.count ||
                e.replies[0].data[1] != 0)
                continue;
            for (size_t i = 0; i < fr.count; ++i)
                if (seen[uint16_t(fr.address + i)] < 0)
                    seen[uint16_t(fr.address + i)] = e.replies[0].data[3 + i];
        }
        Layout layout;
        // Without all 7 bytes the object count or the identity is in doubt, so the layout stays
        // empty: find() then gives nullptr and name() gives "".
        for (int i = 0; i < 7; ++i)
            if (seen[size_t(i)] < 0)
                return layout;
        layout.identification = std::vector<uint8_t>();
        for (int i = 0; i < 7; ++i)
            layout.identification->push_back(uint8_t(seen[size_t(i)]));
        const unsigned count = (*layout.identification)[6];
        // Report ids start at 1, so a placeholder at index 0 lets an id be used directly as the
        // index.
        layout.report_ids.push_back({0, 0});
        for (unsigned k = 0; k < count; ++k) {
            // Entries of 6 bytes follow the 7 of the identification, so entry 2 starts at 19. Even
            // entry 254 starts at 1531, well within the address map.
            const size_t at = 7 + 6 * k;
            bool known = true;
            for (size_t i = at; i < at + 6; ++i)
                known = known && seen[i] >= 0;
            // Stopping is necessary, as report ids are handed out in table order: skipping an
            // unread entry would give every later object the wrong ids.
            if (!known)
                break;
            // The start address is stored low byte first. Bytes 40 01 05 00 after the type mean
            // start 0x0140, 6 bytes, 1 instance.
            Object o{uint8_t(seen[at]), uint16_t(seen[at + 1] | (seen[at + 2] << 8)), unsigned(seen[at + 3]) + 1,
                     unsigned(seen[at + 4]) + 1, unsigned(seen[at + 5])};
            layout.objects.push_back(o);
            // Ids run through an object's instances before the next object. If the first object
            // has one id and the second has one instance with 10 ids, they get id 1 and ids 2 to
            // 11. Ids are one byte, hence the stop at 256 entries.
            for (unsigned inst = 0; inst < o.instances; ++inst)
                for (unsigned r = 0; r < o.report_ids; ++r)
                    if (layout.report_ids.size() < 256)
                        layout.report_ids.push_back({o.type, uint8_t(inst)});
        }
        return layout;
    }

    // Gives the first object of the type. The pointer is into the objects vector, so it holds only
    // while that vector is unchanged; Decoder does not alter its layout after construction.
    const Object *find(uint8_t type) const {
        for (const Object &o : objects)
            if (o.type == type)
                return &o;
        return nullptr;
    }

    // The address just after the last table entry, where the 3 checksum bytes begin: 20 objects
    // give 127. It is 0 while the identification is unknown.
    size_t table_end() const { return identification ? 7 + 6 * size_t((*identification)[6]) : 0; }

    // Names the place of an address for the printed lines, or gives "" when no object covers it,
    // and the caller then prints the bare address.
    std::string name(uint16_t address) const {
        if (identification && address < table_end() + 3) {
            if (address < 7)
                return "information block";
            return address < table_end() ? "object table" : "information block checksum";
        }
        for (const Object &o : objects) {
            const unsigned span = o.size * o.instances;
            if (address >= o.start && address < o.start + span) {
                // For an object of 10 bytes and 2 instances at 0x0200, address 0x020c has offset
                // 12 and is named [1] +2.
                const unsigned offset = address - o.start;
                std::string s = object_name(o.type);
                if (o.instances > 1)
                    s += format_text(" [%u]", offset / o.size);
                if (offset % o.size)
                    s += format_text(" +%u", offset % o.size);
                return s;
            }
        }
        return "";
    }

    std::string message(const std::vector<uint8_t> &m) const {
        if (m.empty())
            return "";
        if (m[0] == REPORT_ID_NONE)
            return "no message (report id 0xff)";
        // An id past the end of the list may also belong to an object whose table entry the
        // capture did not show.
        if (m[0] == 0 || m[0] >= report_ids.size())
            return format_text("message from report id %u (no object owns it)", m[0]);
        const auto [type, instance] = report_ids[m[0]];
        std::string s = format_text("message from report id %u (%s", m[0], object_name(type).c_str());
        s += instance ? format_text(" [%u])", instance) : ")";
        if (type == OBJECT_SELFTEST && m.size() >= 2) {
            s += format_text(": self-test status 0x%02x, %s", m[1], selftest_status(m[1]).c_str());
            // This status alone is printed with the three bytes that follow it, as plain hex.
            if (m[1] == SELFTEST_STATUS_PIN_FAULT_LOCATED && m.size() >= 5)
                s += format_text(" (%02x %02x %02x)", m[2], m[3], m[4]);
        }
        return s;
    }
};

const char *diagnostic_mode(uint8_t mode) {
    switch (mode) {
    case DIAG_MODE_DELTAS: return " (deltas)";
    case DIAG_MODE_REFERENCES: return " (references)";
    case DIAG_NEXT_PAGE: return " (next page)";
    default: return "";
    }
}

struct Line {
    size_t packet;
    uint64_t time_us;
    std::string text;
    std::vector<std::string>
        findings;            // where the conversation failed, or what the station refuses
    size_t last_packet = 0;  // of the last exchange a repeated line stands for
    uint64_t last_time_us = 0;
};

// A finding at the end of the line's text.
void flag(Line &line, const std::string &why) {
    line.text += FLAG + why;
    line.findings.push_back(why);
}

// Writes the lines while following the conversation's state: the diagnostic page asked for, the
// user data written, the information block gathered and the touch marks. It holds a reference to
// the capture, which has to outlive it.
class Decoder {
public:
    // The read-back check exists only when the object table shows where the user data lies, and it
    // covers all of that object's instances.
    explicit Decoder(const BridgeCapture &c) : c_(c), layout_(Layout::from(c)) {
        if (const Object *o = layout_.find(OBJECT_USER_DATA))
            read_back_.emplace(o->start, o->size * o->instances);
    }

    // Makes the control lines, then a line for each run of equal exchanges, and merges them by
    // packet number. Call it once: a second pass would advance the diagnostic page and count the
    // stream cycles again.
    std::vector<Line> lines() {
        std::vector<Line> out;
        for (const ControlTransfer &t : c_.controls)
            out.push_back(control(t));
        for (size_t i = 0; i < c_.exchanges.size();) {
            size_t same = 1;
            // Each exchange is compared with the first of the run, and only that first one is
            // decoded. The others are left out of the state, which is why repeats() refuses
            // streams.
            while (i + same < c_.exchanges.size() && repeats(c_.exchanges[i], c_.exchanges[i + same]))
                ++same;
            Line line = exchange(c_.exchanges[i]);
            // The pending state is recognised by the text that meaning() puts on the line, so the
            // two wordings have to stay the same.
            if (same > DIAG_POLL_LIMIT &&
                line.text.find("(command pending)") != std::string::npos && line.findings.empty())
                flag(line, format_text("the diagnostic command was never taken: %zu polls", same));
            // The line keeps the end of its run as well, so that the closing line can give the
            // conversation's real last packet.
            const CapturedExchange &last = c_.exchanges[i + same - 1];
            line.last_packet = last.packet;
            line.last_time_us = last.time_us;
            if (same > 1)
                line.text += format_text("\n            (the same exchange %zu times in all, to packet %zu)", same, last.packet);
            // Polled on and on until the conversation ended: the answer awaited never came.
            const double polled = double(last.time_us - c_.exchanges[i].time_us) / 1e6;
            // Only a run that reaches the last exchange counts, as an earlier one was evidently
            // followed by something else. A run from 1.0 s to 3.5 s lasts 2.5 s and is flagged;
            // one of 1.5 s is not. A line that already has a finding is not given this one too.
            if (same > 1 && i + same == c_.exchanges.size() && polled >= 2.0 &&
                line.findings.empty())
                flag(line, format_text("the same exchange repeated %zu times over %.1f s and the "
                                       "conversation ended",
                                       same, polled));
            out.push_back(std::move(line));
            i += same;
        }
        // The control lines were added as a block, so sorting puts them back among the exchanges.
        std::stable_sort(out.begin(), out.end(), [](const Line &a, const Line &b) { return a.packet < b.packet; });
        return out;
    }

    // Needs only the capture and the layout, so it does not depend on lines() having run.
    std::string header() const {
        const UsbIdentity &id = c_.identity;
        std::string s = format_text("bridge %04x:%04x at bus %d device %d", id.vendor_id, id.product_id, c_.busnum, c_.devnum);
        if (id.manufacturer)
            s += ", \"" + *id.manufacturer + "\"";
        if (id.product)
            s += ", \"" + *id.product + "\"";
        s += "\n";
        if (layout_.identification) {
            const std::vector<uint8_t> &b = *layout_.identification;
            // The firmware version is one byte with a digit in each half: 0x21 prints as 2.1.
            s += format_text("controller: family 0x%02x, variant 0x%02x, firmware %x.%x build 0x%02x, matrix %u x %u, %u objects\n",
                   b[0], b[1], b[2] >> 4, b[2] & 0xF, b[3], b[4], b[5], b[6]);
            for (const Object &o : layout_.objects)
                s += format_text("  %-18s at 0x%04x, %u byte%s x %u, %u report id%s each\n", object_name(o.type).c_str(),
                       o.start, o.size, o.size == 1 ? "" : "s", o.instances, o.report_ids,
                       o.report_ids == 1 ? "" : "s");
        }
        for (const std::string &note : c_.notes)
            s += "note: " + note + "\n";
        s += format_text("%zu exchanges\n", c_.exchanges.size());
        return s;
    }

private:
    // Times are left out of the comparison, since polls differ in nothing else. An exchange in
    // which the bridge vanished stays on its own, so that its line shows the loss.
    static bool repeats(const CapturedExchange &a, const CapturedExchange &b) {
        if (a.out != b.out || a.replies.size() != b.replies.size() || a.vanished || b.vanished ||
            a.cancelled_reads != b.cancelled_reads || a.out_status != b.out_status)
            return false;
        for (size_t i = 0; i < a.replies.size(); ++i)
            if (a.replies[i].data != b.replies[i].data || a.replies[i].status != b.replies[i].status)
                return false;
        // Streams are never folded, even when equal, because each one has to count as a reading
        // cycle and set its touch marks.
        return a.out.size() < 2 || !(a.out[0] == 0x02 && a.out[1] == 0xE1);
    }

    Line control(const ControlTransfer &t) const {
        Line line{t.packet, t.time_us, "", {}, t.packet, t.time_us};
        // Setup fields are stored low byte first. For a descriptor request the high byte of the
        // value is the type and the low byte the index: 02 03 gives 0x0302, string 2.
        const uint16_t value = uint16_t(t.setup[2] | (t.setup[3] << 8));
        const uint16_t length = uint16_t(t.setup[6] | (t.setup[7] << 8));
        // 0x80 with request 6 is the standard USB request to read a descriptor from the device.
        if (t.setup[0] == 0x80 && t.setup[1] == 6) {
            const uint8_t type = uint8_t(value >> 8), index = uint8_t(value);
            const char *what = type == 1 ? "device descriptor" : type == 2 ? "configuration descriptor"
                             : type == 3 ? "string descriptor" : "descriptor";
            line.text = format_text("control: GET_DESCRIPTOR %s %u (%u bytes)", what, index, length);
            // String 0 holds language ids and not text, so it falls through to the hex form.
            if (t.status == 0 && type == 3 && index != 0 && t.data.size() >= 2) {
                std::string text;
                for (size_t i = 2; i + 1 < t.data.size(); i += 2)
                    text += t.data[i + 1] == 0 && t.data[i] >= 0x20 && t.data[i] < 0x7F ? char(t.data[i]) : '?';
                line.text += " -> \"" + text + "\"";
            } else if (t.status == 0) {
                line.text += " -> " + bytes_hex(t.data.data(), t.data.size());
            }
        } else {
            line.text = format_text("control: request %02x %02x value 0x%04x index 0x%04x length %u", t.setup[0], t.setup[1],
                          value, unsigned(t.setup[4] | (t.setup[5] << 8)), length);
        }
        // -32 is EPIPE, which is how Linux reports a stalled endpoint.
        if (t.status == -32)
            line.text += " -> stall";
        else if (t.status < 0)
            line.text += " -> " + errno_name(t.status);
        else if (t.status == 1)
            line.text += " -> no completion captured";
        // A descriptor cut by the capture is not judged, because the missing bytes would look like
        // a fault of the bridge.
        if (t.cut_from) {
            line.text += NOTE + cut_note(t.data.size(), t.cut_from);
        } else if (t.setup[0] == 0x80 && t.setup[1] == 6) {
            // What the station reads of the bridge, judged as the station would.
            const uint8_t type = t.setup[3], index = t.setup[2];
            std::string refusal;
            // A failed string read is itself a refusal, so the status is passed on. The device
            // descriptor is judged only when the transfer succeeded.
            if (type == 3)
                refusal = string_refusal(index, t.status, t.data);
            else if (type == 1 && t.status == 0)
                refusal = device_descriptor_refusal(t.data);
            if (!refusal.empty())
                flag(line, refusal);
        }
        return line;
    }

    static std::string cut_note(size_t kept, size_t carried) {
        return format_text(
            "cut by the capture: %zu of its %zu bytes kept, the rest is not in the file", kept,
            carried);
    }

    // Decodes one exchange by the kind of its OUT report: a register frame, a delta stream or
    // another bridge command. It also moves the decoder's state on, so exchanges have to come in
    // capture order.
    Line exchange(const CapturedExchange &e) {
        Line line{e.packet, e.time_us, "", {}};
        const std::vector<uint8_t> &out = e.out;
        const RegisterFrame fr = register_frame(out);
        const CapturedReply *reply = e.replies.empty() ? nullptr : &e.replies[0];
        // The first IN report is the answer to the command. It needs two bytes, since the status
        // is in the second.
        const bool reply_ok = reply && reply->status == 0 && reply->data.size() >= 2;
        if (fr.valid) {
            const std::string name = layout_.name(fr.address);
            const std::string where = format_text("0x%04x", fr.address) + (name.empty() ? "" : " (" + name + ")");
            if (fr.write) {
                line.text = format_text("write %s, %u byte%s: ", where.c_str(), fr.count, fr.count == 1 ? "" : "s") +
                            bytes_hex(fr.data.data(), fr.count);
                // A one-byte write to this register is a diagnostic command. Other writes to the
                // command processor, longer ones included, leave the expected page alone.
                if (const Object *o = layout_.find(OBJECT_COMMAND_PROCESSOR);
                    o && fr.address == o->start + DIAG_COMMAND_OFFSET && fr.count == 1) {
                    line.text += format_text(": diagnostic command 0x%02x%s", fr.data[0], diagnostic_mode(fr.data[0]));
                    // A mode command starts again at page 0 and each next-page command adds one,
                    // so a mode followed by two next-page commands expects page 2. meaning()
                    // compares the page that is read with this.
                    if (fr.data[0] == DIAG_NEXT_PAGE) {
                        ++diagnostic_page_;
                    } else {
                        diagnostic_mode_ = fr.data[0];
                        diagnostic_page_ = 0;
                    }
                }
                if (reply_ok) {
                    line.text += format_text(" -> status 0x%02x", reply->data[1]);
                    // The finding is kept in the list and not yet put in the text, because more
                    // text may follow; problems() places it at the end.
                    if (reply->data[1] != BRIDGE_STATUS_WRITE_OK) {
                        line.findings.push_back(
                            format_text("the bridge answered a write with status 0x%02x, not 0x04",
                                        reply->data[1]));
                    } else {
                        // Only a write that the bridge confirmed is remembered. A refused one may
                        // not have reached the controller, and a later read would then be blamed
                        // for differing.
                        if (read_back_)
                            read_back_->wrote(fr.address, fr.data);
                        frames_.wrote(fr.address, fr.data);
                    }
                }
            } else {
                line.text = format_text("read %s, %u byte%s", where.c_str(), fr.count, fr.count == 1 ? "" : "s");
                if (reply_ok) {
                    line.text += format_text(" -> status 0x%02x", reply->data[1]);
                    if (reply->data[1] != BRIDGE_STATUS_READ_OK) {
                        line.findings.push_back(
                            format_text("the bridge answered a read with status 0x%02x, not 0x00",
                                        reply->data[1]));
                    } else if (reply->data.size() >= 3u + fr.count) {
                        // The data follows 3 leading bytes. A reply too short for the requested
                        // count gets no meaning and is not judged; its length is left to
                        // problems().
                        const std::vector<uint8_t> data(reply->data.begin() + 3, reply->data.begin() + 3 + fr.count);
                        line.text += ": " + bytes_hex(data.data(), data.size());
                        line.text += meaning(fr.address, data, line);
                        judge(fr.address, data, line);
                    }
                }
            }
        } else if (out.size() >= 2 && out[0] == 0x02 && out[1] == 0xE1) {
            // stream() returns its text and must not add to line.text itself, as this assignment
            // would overwrite it. Its findings go into the line's list.
            line.text = "bridge 02 e1: stream a delta frame" + stream(e, line);
        } else {
            // Zeros at the end are taken as padding and dropped, but two bytes are kept where
            // there are that many: 01 followed by zeros prints as "01 00".
            size_t used = out.size();
            while (used > 0 && out[used - 1] == 0)
                --used;
            line.text = "bridge command " + bytes_hex(out.data(), std::min(out.size(), std::max<size_t>(used, 2)));
            if (reply_ok)
                line.text += " -> " + bytes_hex(reply->data.data(), 2);
        }
        // This comes last, so that notes and flags stand below all the text describing the
        // exchange.
        problems(e, line);
        return line;
    }

    // What a read's data means, and the findings it shows: a self-test that
    // reports a fault, a diagnostic page other than the one asked for.
    std::string meaning(uint16_t address, const std::vector<uint8_t> &data, Line &line) {
        // Only a read that starts at the object's first byte is taken as a message, as the report
        // id has to come first.
        if (const Object *o = layout_.find(OBJECT_MESSAGE_PROCESSOR); o && address == o->start) {
            const std::string text = layout_.message(data);
            // The id comes from the device and may lie beyond the known ids, so it is checked
            // before it is used as an index.
            if (data.size() >= 2 && data[0] < layout_.report_ids.size() &&
                layout_.report_ids[data[0]].first == OBJECT_SELFTEST &&
                data[1] != SELFTEST_STATUS_PASS)
                line.findings.push_back("the self-test reported " + selftest_status(data[1]) +
                                        format_text(" (0x%02x)", data[1]));
            return "\n            " + text;
        }
        if (const Object *o = layout_.find(OBJECT_MESSAGE_COUNT);
            o && address == o->start && !data.empty())
            return format_text("\n            %u message%s pending", data[0], data[0] == 1 ? "" : "s");
        if (const Object *o = layout_.find(OBJECT_DIAGNOSTIC_DATA);
            o && address == o->start && data.size() >= 2) {
            // The page's first two bytes are its mode and page number. A mismatch means that the
            // values belong to another page than the last command asked for.
            if (data[0] != diagnostic_mode_ || data[1] != diagnostic_page_)
                line.findings.push_back(
                    format_text("the diagnostic page is mode 0x%02x page %u where mode 0x%02x page "
                                "%u was asked for",
                                data[0], data[1], diagnostic_mode_, diagnostic_page_));
            return format_text("\n            diagnostic page: mode 0x%02x%s, page %u", data[0], diagnostic_mode(data[0]), data[1]);
        }
        if (const Object *o = layout_.find(OBJECT_COMMAND_PROCESSOR);
            o && address == o->start + DIAG_COMMAND_OFFSET && data.size() == 1)
            return data[0] == 0 ? " (command taken)" : " (command pending)";
        return "";
    }

    // What the station would refuse in a read's data: the information block
    // once read whole, user data that differs from what was written, raw
    // data out of range once a delta frame is whole. Diagnostic pages show
    // their node values.
    void judge(uint16_t address, const std::vector<uint8_t> &data, Line &line) {
        // The block comes back once for each complete read-through. It is given to frames_ before
        // this same read is, and then judged.
        if (const std::optional<std::vector<uint8_t>> block = info_reads_.read(address, data)) {
            frames_.load(*block);
            for (const std::string &refusal : info_block_refusals(*block))
                line.findings.push_back(refusal);
        }
        if (read_back_)
            if (const std::string refusal = read_back_->read(address, data); !refusal.empty())
                line.findings.push_back(refusal);
        // Node values continue the line and the summary gets a line of its own, while a refusal
        // waits in the findings.
        const DiagnosticFrames::PageRead page = frames_.read(address, data);
        line.text += page.values;
        if (!page.summary.empty())
            line.text += "\n            " + page.summary;
        if (!page.refusal.empty())
            line.findings.push_back(page.refusal);
    }

    // A delta frame's reports, checked and read into the touch marks.
    std::string stream(const CapturedExchange &e, Line &line) {
        // Reply 0 answers the command, so the data reports start at index 1 and the index equals
        // the sequence number expected there.
        size_t in_order = 0, others = 0;
        std::string odd;
        std::vector<uint8_t> frame(FRAME_BYTES, 0);
        bool whole = true;
        for (size_t i = 1; i < e.replies.size(); ++i) {
            const std::vector<uint8_t> &r = e.replies[i].data;
            whole = whole && e.replies[i].cut_from == 0;
            // Reports are placed by the number they carry, not by arrival, so one out of order
            // still lands where its values belong.
            if (r.size() >= 2 && r[0] == 0x02 && r[1] >= 1 && r[1] <= STREAM_REPORTS)
                place(r, frame);
            if (r.size() >= 2 && r[0] == 0x02 && r[1] == i)
                ++in_order;
            else {
                ++others;
                // Only the first report out of sequence is described; the rest are just counted.
                if (odd.empty() && !r.empty())
                    odd = format_text("; report %zu starts %s", i, bytes_hex(r.data(), std::min<size_t>(r.size(), 2)).c_str());
            }
        }
        const size_t got = e.replies.empty() ? 0 : e.replies.size() - 1;
        std::string s = format_text(": %zu of %zu reports", got, STREAM_REPORTS);
        if (others)
            s += format_text(", %zu out of sequence", others) + odd;
        // When the bridge vanished, problems() reports that as the cause and a second finding for
        // the missing reports is not added.
        if (got < STREAM_REPORTS && !e.vanished)
            line.findings.push_back(
                format_text("the stream stopped after %zu of %zu reports", got, STREAM_REPORTS));
        (void)in_order;
        if (!whole)  // what the capture cut off would read as untouched
            return s;
        cycles_ += 1;
        // Values are signed and stored low byte first, and only those below -10 count as a touch:
        // f0 ff is -16 and marks the node, f6 ff is -10 and does not. Marks are not taken back by
        // later cycles.
        for (size_t v = 0; v < touched_.size(); ++v)
            if (int16_t(frame[2 * v] | (frame[2 * v + 1] << 8)) < -10)
                touched_[v] = true;
        return s;
    }

    // Report bytes into the frame, by the report's sequence number.
    static void place(const std::vector<uint8_t> &r, std::vector<uint8_t> &frame) {
        const size_t seq = r[1];
        // The first report has one leading byte more than the others, so its data starts at byte 5
        // and not 4. The last report's data ends before byte 33.
        const size_t from = seq == 1 ? 5 : 4, to = seq == STREAM_REPORTS ? 33 : 64;
        // Report 1 fills offsets 0 to 58, report 2 starts at 2 * 60 - 61 = 59 and report 3 at 119.
        // Report 1 needs its own case, as the formula would go below zero. Since 59 is odd, a
        // value can lie across two reports, which is why values are read only after all reports
        // are placed.
        const size_t at = seq == 1 ? 0 : 60 * seq - 61;
        for (size_t b = from; b < to && b < r.size() && at + b - from < frame.size(); ++b)
            frame[at + b - from] = r[b];
    }

public:
    // The nodes no reading cycle showed touched, for a capture with streams.
    std::string untouched() const {
        // There is nothing to say without a counted cycle, or without the matrix size from the
        // identification.
        if (cycles_ == 0 || !layout_.identification)
            return "";
        const unsigned xs = (*layout_.identification)[4], ys = (*layout_.identification)[5];
        std::string list;
        size_t count = 0;
        // The nodes go X line by X line, each line taking FRAME_STRIDE places even when the matrix
        // has fewer Y lines. The places left over are not nodes and are not listed.
        for (unsigned x = 0; x < xs; ++x)
            for (unsigned y = 0; y < ys && y < FRAME_STRIDE; ++y)
                if (x * FRAME_STRIDE + y < touched_.size() && !touched_[x * FRAME_STRIDE + y]) {
                    // The count goes on past the 12 nodes that are named, so the total is right
                    // when the list is cut short.
                    if (++count <= 12)
                        list += format_text("%s(X %u, Y %u)", list.empty() ? "" : " ", x, y);
                }
        if (count == 0)
            return format_text("every node showed a touch within %zu reading cycles\n", cycles_);
        return format_text("%zu node%s never showed a touch in %zu reading cycles: ", count, count == 1 ? "" : "s", cycles_) +
               list + (count > 12 ? " ..." : "") + "\n";
    }

private:
    // The findings gathered while the line was written, then what the
    // transfers show; reports the capture cut short are named as such.
    void problems(const CapturedExchange &e, Line &line) const {
        // The list is taken out first, because flag() adds each finding to line.findings again and
        // would otherwise extend the list being walked.
        const std::vector<std::string> found = std::move(line.findings);
        line.findings.clear();
        for (const std::string &why : found)
            flag(line, why);
        if (e.out_cut_from)
            line.text +=
                NOTE + std::string("the OUT report is ") + cut_note(e.out.size(), e.out_cut_from);
        const auto cut = std::find_if(e.replies.begin(), e.replies.end(),
                                      [](const CapturedReply &r) { return r.cut_from != 0; });
        // The search stopped at the first cut report, so the count can start there.
        if (cut != e.replies.end()) {
            const size_t count = size_t(std::count_if(
                cut, e.replies.end(), [](const CapturedReply &r) { return r.cut_from != 0; }));
            line.text +=
                NOTE +
                format_text(
                    "%zu IN report%s cut by the capture (the first keeps %zu of its %zu bytes); "
                    "the rest is not in the file",
                    count, count == 1 ? "" : "s", cut->data.size(), cut->cut_from);
        }
        // These cases exclude each other: a refused or failed transfer gives its error, and the
        // number of bytes taken is looked at only when the transfer succeeded.
        if (e.out_refused)
            flag(line, "the OUT report could not be sent: " + errno_name(e.out_status));
        else if (e.out_status != 0)
            flag(line, "the OUT report failed: " + errno_name(e.out_status));
        else if (e.out_accepted < int(REPORT) && e.out.size() >= REPORT)
            flag(line, format_text("the bridge took only %d of 64 bytes", e.out_accepted));
        // One finding is enough for the replies, so the loop ends at the first bad one. A report
        // cut by the capture is not called short, as the bridge may have sent it whole.
        for (const CapturedReply &r : e.replies) {
            if (r.status != 0) {
                flag(line, "an IN report failed: " + errno_name(r.status));
                break;
            }
            if (r.cut_from == 0 && r.data.size() < REPORT) {
                flag(line, format_text("a short IN report: %zu of 64 bytes", r.data.size()));
                break;
            }
        }
        // The wait runs from the OUT submission to the last cancelled read. Cancelled reads after
        // at least one reply are not a finding.
        if (e.replies.empty() && e.cancelled_reads > 0)
            flag(line, format_text("no reply: the host gave up waiting after %.1f s",
                                   double(e.last_cancel_us - e.time_us) / 1e6));
        if (e.vanished)
            flag(line, "the bridge left the bus");
    }

    const BridgeCapture &c_;
    Layout layout_;
    size_t cycles_ = 0;
    // One mark for each value of a frame, in the frame's order.
    std::vector<bool> touched_ = std::vector<bool>(FRAME_BYTES / 2, false);
    uint8_t diagnostic_mode_ = 0;  // of the last diagnostic command, and the page it asks for
    unsigned diagnostic_page_ = 0;
    InfoBlockReads info_reads_;
    std::optional<ReadBack>
        read_back_;  // of the user-data object, when the capture shows where it lies
    DiagnosticFrames frames_;
};

// Counts the findings after the first one, which has its own line. With 25 findings the first is
// printed, 20 more are listed and 4 are only counted.
constexpr size_t FINDINGS_LISTED = 20;

}  // namespace

// When no bridge is found, the result is just the reason, in one line. Otherwise the text is built
// in printing order.
std::string decode_capture(const CaptureContents &capture) {
    std::string error;
    const std::optional<BridgeCapture> bridge = find_bridge(capture.packets, &error);
    if (!bridge)
        return error + "\n";
    Decoder decoder(*bridge);
    std::string s = decoder.header();
    if (capture.other_packets)
        s += format_text("note: %zu packets of other link types ignored\n", capture.other_packets);
    s += "\npacket    time  what\n";
    // This has to run before decoder.untouched() below, which reports the marks made here.
    const std::vector<Line> lines = decoder.lines();
    auto at = [&](const Line &line) {
        return format_text("packet %zu (%.3f s)", line.packet,
                           double(line.time_us - bridge->first_time_us) / 1e6);
    };
    // Each finding once, at the first place it shows.
    std::vector<std::string> findings;
    // Findings are compared by their text without the place, since the place would make every one
    // different. The same fault with other values counts as a new finding.
    std::vector<std::string> seen;
    for (const Line &line : lines) {
        // Times are shown from the capture's first packet, which need not be one of the bridge's.
        s += format_text("%6zu %7.3f  ", line.packet, double(line.time_us - bridge->first_time_us) / 1e6) + line.text + "\n";
        for (const std::string &why : line.findings)
            if (std::find(seen.begin(), seen.end(), why) == seen.end()) {
                seen.push_back(why);
                findings.push_back(at(line) + ": " + why);
            }
    }
    // If packets were cut, the absence of findings is stated only for what was kept.
    if (findings.empty())
        s += bridge->cut.empty() ? "\nthe conversation shows no failure\n"
                                 : "\nthe conversation shows no failure in what the capture kept\n";
    else
        s += "\nthe conversation failed at " + findings.front() + "\n";
    // Finding 0 was printed above as the place where the conversation failed, so this list starts
    // at 1.
    for (size_t i = 1; i < findings.size() && i <= FINDINGS_LISTED; ++i)
        s += (i == 1 ? "it also shows, at " : "                and at ") + findings[i] + "\n";
    if (findings.size() > FINDINGS_LISTED + 1)
        s += format_text("                and %zu more flagged above\n",
                         findings.size() - FINDINGS_LISTED - 1);
    if (!bridge->cut.empty())
        s += describe_cut(*bridge) + ": what they carried beyond that is not in the file\n";
    s += decoder.untouched();
    // The last line may stand for a run, so its last packet and time are used and not those it
    // starts with.
    if (!lines.empty())
        s += format_text("the conversation ends at packet %zu (%.3f s)\n", lines.back().last_packet,
               double(lines.back().last_time_us - bridge->first_time_us) / 1e6);
    if (!capture.error.empty())
        s += "the capture ends early: " + capture.error + "\n";
    return s;
}

}  // namespace boardsim
