/*
 * Picks one USB bridge out of a list of usbmon packets and rebuilds its conversation with the
 * host. find_bridge makes two passes: the first pairs control transfers per device and reads their
 * descriptors to choose the bridge, the second walks the chosen device's other packets in capture
 * order. There an OUT report on endpoint 0x02 opens an exchange, and whatever completes on
 * endpoint 0x81 is credited to the latest exchange, so packet order matters. register_frame,
 * describe_cut and errno_name are stateless helpers that decode or word single results.
 */
#include "boardsim/capture/bridge_capture.h"

#include "boardsim/capture/text_format.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <utility>

namespace boardsim {
namespace {

using Device = std::pair<int, int>;  // bus, device number

bool is_control(const usbmon::Header &h) { return h.transfer_type == usbmon::CONTROL; }
// Linux ends an unlinked URB with one of these two statuses, so they mean that the host gave up on
// the transfer, not that the device failed.
bool cancelled(int status) { return status == -ENOENT || status == -ECONNRESET; }
bool gone(int status) { return status == -ESHUTDOWN || status == -ENODEV; }

std::string device_name(const Device &d) { return std::to_string(d.first) + "." + std::to_string(d.second); }

std::string hex4(uint16_t v) {
    char s[8];
    snprintf(s, sizeof s, "%04x", v);
    return s;
}

// UTF-16LE string descriptor to UTF-8.
std::string string_text(const std::vector<uint8_t> &d) {
    std::string s;
    // Bounded by both the bytes kept and the descriptor's own length byte, so a short capture is
    // not read past its end; the empty check guards d[0]. The text starts after the two header
    // bytes, and an odd last byte is dropped.
    const size_t end = std::min<size_t>(d.size(), d.empty() ? 0 : d[0]);
    for (size_t i = 2; i + 1 < end; i += 2) {
        const unsigned c = d[i] | (d[i + 1] << 8);
        if (c < 0x80) {
            s += char(c);
        } else if (c < 0x800) {
            s += char(0xC0 | (c >> 6));
            s += char(0x80 | (c & 0x3F));
        } else {
            // For example 0x4E2D becomes E4 B8 AD.
            s += char(0xE0 | (c >> 12));
            s += char(0x80 | ((c >> 6) & 0x3F));
            s += char(0x80 | (c & 0x3F));
        }
    }
    return s;
}

// Each device's control transfers, submissions paired with completions.
std::map<Device, std::vector<ControlTransfer>> control_transfers(const std::vector<UsbPacket> &packets) {
    std::map<Device, std::vector<ControlTransfer>> out;
    // Holds indices, not pointers, because the vectors grow while transfers are still open.
    std::map<std::pair<Device, uint64_t>, size_t> open;  // URB id -> index in out[device]
    for (const UsbPacket &p : packets) {
        const usbmon::Header &h = p.header;
        // Device number 0 is the address every device answers to before it is given its own, so
        // such packets cannot be credited to one device.
        if (!is_control(h) || h.devnum == 0)
            continue;
        const Device device{h.busnum, h.devnum};
        const auto key = std::make_pair(device, h.id);
        // A zero flag_setup means that the setup bytes were captured. A submission without them is
        // not listed, and its completion then finds nothing open and is skipped.
        if (h.type == usbmon::SUBMIT && h.flag_setup == 0) {
            ControlTransfer t;
            t.packet = p.number;
            t.time_us = p.time_us;
            std::memcpy(t.setup, h.setup, 8);
            // Marks a transfer with no completion yet: real statuses are 0 or a negative errno, so
            // 1 cannot be taken for success.
            t.status = 1;
            // Bit 7 of the first setup byte is the direction. Host-to-device data exists at
            // submission; device-to-host data arrives only with the completion, which fills it in
            // below.
            if (!(h.setup[0] & 0x80)) {
                t.data = p.data;
                t.cut_from = p.cut() ? p.data_bytes : 0;
            }
            open[key] = out[device].size();
            out[device].push_back(std::move(t));
        } else if (h.type == usbmon::COMPLETE || h.type == usbmon::ERROR) {
            auto it = open.find(key);
            if (it == open.end())
                continue;
            ControlTransfer &t = out[device][it->second];
            t.status = h.status;
            if (t.setup[0] & 0x80) {
                t.data = p.data;
                t.cut_from = p.cut() ? p.data_bytes : 0;
            }
            // The kernel may reuse an URB id once the transfer is over, so the entry must go
            // before the same id is submitted again.
            open.erase(it);
        }
    }
    return out;
}

struct Descriptors {
    std::optional<std::vector<uint8_t>> device;
    std::map<uint8_t, std::string> strings;
};

// Looks only at successful GET_DESCRIPTOR requests (0x80, 6), whose setup bytes 3 and 2 are the
// type and index. A device descriptor needs its full 18 bytes, so a first read of 8 bytes is
// passed over, and callers may index up to byte 17. String index 0 is the language list, not text.
// A later read replaces an earlier one.
Descriptors descriptors_of(const std::vector<ControlTransfer> &controls) {
    Descriptors d;
    for (const ControlTransfer &t : controls) {
        if (t.status != 0 || t.setup[0] != 0x80 || t.setup[1] != 6)
            continue;
        const uint8_t type = t.setup[3], index = t.setup[2];
        if (type == 1 && t.data.size() >= 18 && t.data[1] == 1)
            d.device = t.data;
        else if (type == 3 && index != 0 && t.data.size() >= 2 && t.data[1] == 3)
            d.strings[index] = string_text(t.data);
    }
    return d;
}

// Submissions are checked, not completions, because an OUT transfer's data travels with its
// submission.
bool carries_register_frames(const std::vector<UsbPacket> &packets, const Device &device) {
    for (const UsbPacket &p : packets) {
        const usbmon::Header &h = p.header;
        if (Device{h.busnum, h.devnum} == device && h.endpoint == 0x02 && !is_control(h) &&
            h.type != usbmon::COMPLETE && p.data.size() >= 2 && p.data[0] == 0x01 && p.data[1] == 0x51)
            return true;
    }
    return false;
}

}  // namespace

// Byte 2 counts the bytes written (two of address, low byte first, plus data) and byte 3 the bytes
// to read. So 01 51 05 00 34 12 AA BB CC writes 3 bytes at 0x1234, and 01 51 02 07 00 00 reads 7
// bytes at 0. A frame that writes data and also asks to read, or does neither, is rejected. Check
// valid first: a rejected frame may already have its address set.
RegisterFrame register_frame(const std::vector<uint8_t> &out) {
    RegisterFrame f;
    if (out.size() < 6 || out[0] != 0x01 || out[1] != 0x51 || out[2] < 2)
        return f;
    f.address = uint16_t(out[4] | (out[5] << 8));
    if (out[2] > 2) {
        const size_t count = size_t(out[2]) - 2;
        if (out[3] != 0 || out.size() < 6 + count)
            return f;
        f.write = true;
        f.count = uint8_t(count);
        f.data.assign(out.begin() + 6, out.begin() + 6 + long(count));
    } else {
        if (out[3] == 0)
            return f;
        f.count = out[3];
    }
    f.valid = true;
    return f;
}

std::string describe_cut(const BridgeCapture &capture) {
    if (capture.cut.empty())
        return "";
    const CutPacket &first = capture.cut.front();
    return format_text(
        "the capture cut %zu of the bridge's packets short (the first, packet %zu, keeps %zu of "
        "its %u data bytes), as a snap length does",
        capture.cut.size(), first.packet, first.kept, first.carried);
}

// Success gives an empty string. A status outside the list keeps its number, so the pending mark 1
// of a control transfer reads "status 1".
std::string errno_name(int status) {
    // A damaged capture may hold any status: widened before it is negated.
    switch (-int64_t(status)) {
    case 0: return "";
    case ENOENT: return "ENOENT";
    case EIO: return "EIO";
    case EPIPE: return "EPIPE";
    case ENODEV: return "ENODEV";
    case ESHUTDOWN: return "ESHUTDOWN";
    case EPROTO: return "EPROTO";
    case EILSEQ: return "EILSEQ";
    case EOVERFLOW: return "EOVERFLOW";
    case ECONNRESET: return "ECONNRESET";
    case ETIMEDOUT: return "ETIMEDOUT";
    case EINPROGRESS: return "EINPROGRESS";
    case EREMOTEIO: return "EREMOTEIO";
    case EBUSY: return "EBUSY";
    default: return "status " + std::to_string(status);
    }
}

// On failure returns nothing and writes the reason to error, which must then not be null; on
// success error is left alone and remarks go to the capture's notes.
std::optional<BridgeCapture> find_bridge(const std::vector<UsbPacket> &packets, std::string *error) {
    const std::map<Device, std::vector<ControlTransfer>> controls = control_transfers(packets);
    std::vector<Device> order;  // devices in the order they first show up
    for (const UsbPacket &p : packets) {
        const Device d{p.header.busnum, p.header.devnum};
        if (p.header.devnum != 0 && std::find(order.begin(), order.end(), d) == order.end())
            order.push_back(d);
    }

    std::optional<Device> bridge;
    std::optional<std::vector<uint8_t>> device_descriptor;
    std::vector<std::string> others;
    BridgeCapture capture;
    for (const Device &d : order) {
        auto it = controls.find(d);
        const Descriptors found = it == controls.end() ? Descriptors() : descriptors_of(it->second);
        std::string name = device_name(d);
        if (found.device) {
            const std::vector<uint8_t> &dd = *found.device;
            const uint16_t vendor = uint16_t(dd[8] | (dd[9] << 8)), product = uint16_t(dd[10] | (dd[11] << 8));
            name += " (" + hex4(vendor) + ":" + hex4(product) + ")";
            if (vendor == BRIDGE_VENDOR && product == BRIDGE_PRODUCT) {
                // A device plugged in again normally gets a new number and so counts as another
                // device here; the first one in order of appearance stays the bridge.
                if (!bridge) {
                    bridge = d;
                    device_descriptor = dd;
                } else {
                    capture.notes.push_back("the bridge appears again as " + name +
                                            " (plugged in again?): only its first appearance is used");
                }
                continue;
            }
        } else if (!bridge && carries_register_frames(packets, d)) {
            bridge = d;
            capture.notes.push_back("no device descriptor of " + device_name(d) +
                                    " in the capture; taken as the bridge because it carries register frames");
            continue;
        }
        others.push_back(name);
    }
    if (!bridge) {
        if (order.empty())
            *error = "no USB transfers in the capture, so no bridge (03eb:212c)";
        else {
            std::string list;
            for (const std::string &o : others)
                list += (list.empty() ? "" : ", ") + o;
            *error = "no bridge (03eb:212c) in the capture; it holds " + list;
        }
        return std::nullopt;
    }
    for (const std::string &o : others)
        capture.notes.push_back("device " + o + " is not the bridge: ignored");

    capture.busnum = bridge->first;
    capture.devnum = bridge->second;
    // The time of the capture's first packet, whichever device it belongs to.
    capture.first_time_us = packets.empty() ? 0 : packets.front().time_us;
    if (auto it = controls.find(*bridge); it != controls.end())
        capture.controls = it->second;
    const Descriptors found = descriptors_of(capture.controls);
    UsbIdentity &id = capture.identity;
    if (device_descriptor) {
        const std::vector<uint8_t> &dd = *device_descriptor;
        // Stays unset when the bridge was recognised by its register frames alone.
        capture.identity_seen = true;
        id.max_packet_size0 = dd[7];
        id.vendor_id = uint16_t(dd[8] | (dd[9] << 8));
        id.product_id = uint16_t(dd[10] | (dd[11] << 8));
        id.manufacturer_index = dd[14];
        id.product_index = dd[15];
    }
    // Strings the capture shows; a string it never shows stays unknown.
    auto string_at = [&](uint8_t index) -> std::optional<std::string> {
        auto it = found.strings.find(index);
        if (it != found.strings.end())
            return it->second;
        return std::nullopt;
    };
    id.manufacturer = string_at(id.manufacturer_index);
    id.product = string_at(id.product_index);

    // Filled with the index the exchange is about to take, and erased on completion so that a
    // reused id finds its own exchange.
    std::map<uint64_t, size_t> out_urbs;  // OUT URB id -> exchange
    for (const UsbPacket &p : packets) {
        const usbmon::Header &h = p.header;
        if (Device{h.busnum, h.devnum} != *bridge)
            continue;
        // Comes before the control filter, so shortened control transfers are counted too.
        if (p.cut())
            capture.cut.push_back({p.number, p.data.size(), p.data_bytes});
        if (is_control(h))
            continue;
        if (h.endpoint == 0x02) {
            if (h.type == usbmon::SUBMIT || h.type == usbmon::ERROR) {
                CapturedExchange e;
                e.packet = p.number;
                e.time_us = p.time_us;
                e.out = p.data;
                e.out_cut_from = p.cut() ? p.data_bytes : 0;
                // Taken as fully accepted, up to the 64 bytes of a report, until the completion
                // gives the real length; if the capture ends first, this value stands.
                e.out_accepted = int(std::min<uint32_t>(p.data_bytes, 64));
                if (h.type == usbmon::ERROR) {
                    e.out_refused = true;
                    e.out_status = h.status;
                    e.out_accepted = 0;
                    e.vanished = gone(h.status);
                } else {
                    out_urbs[h.id] = capture.exchanges.size();
                }
                capture.exchanges.push_back(std::move(e));
            } else if (h.type == usbmon::COMPLETE) {
                auto it = out_urbs.find(h.id);
                // The submission came before the capture began, so there is no exchange to update.
                if (it == out_urbs.end())
                    continue;
                CapturedExchange &e = capture.exchanges[it->second];
                e.out_status = h.status;
                e.out_accepted = int(std::min<uint32_t>(h.length, 64));
                // Keeps a mark already set, since a read may have reported the device gone before
                // this completion arrived.
                e.vanished = e.vanished || gone(h.status);
                out_urbs.erase(it);
            }
        } else if (h.endpoint == 0x81 && h.type != usbmon::SUBMIT) {
            // Reads are matched by order, not by URB id: a read belongs to the exchange open when
            // it completes, even if it was submitted earlier.
            CapturedExchange *e = capture.exchanges.empty() ? nullptr : &capture.exchanges.back();
            // Tested before the ERROR case, so a read refused because the device is gone still
            // marks the exchange; other refused reads leave no trace.
            if (gone(h.status)) {
                if (e != nullptr)
                    e->vanished = true;
            } else if (h.type == usbmon::ERROR) {
                continue;
            } else if (cancelled(h.status)) {
                if (e != nullptr) {
                    e->cancelled_reads += 1;
                    e->last_cancel_us = p.time_us;
                }
            } else {
                // Failed reads, such as one ending in EPIPE, are kept as replies with their
                // status. Those that complete before the first OUT report have no exchange and go
                // to early_replies.
                CapturedReply reply{p.data, h.status, p.cut() ? p.data_bytes : 0};
                (e != nullptr ? e->replies : capture.early_replies).push_back(std::move(reply));
            }
        }
    }
    return capture;
}

}  // namespace boardsim
