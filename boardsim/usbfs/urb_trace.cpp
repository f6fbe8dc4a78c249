/*
 * Composes a list of control transfers as a host would make them on plug-in, without any of them
 * passing through the emulated device. Each setup packet yields a submission and a completion, and
 * the completion's data and status come from bridge_control_answer(), so the trace agrees with
 * what a real request would get.
 */
#include "boardsim/usbfs/urb_trace.h"

#include "boardsim/usbfs/usb_descriptors.h"

#include <algorithm>
#include <array>

namespace boardsim {

std::vector<UrbEvent> plug_in_enumeration(const UsbIdentity &identity, int busnum, int devnum,
                                          std::chrono::system_clock::time_point when) {
    const std::vector<uint8_t> configuration = bridge_configuration();
    // This is the low byte of the total length; the high byte goes in separately below. The
    // bridge's 66 bytes give 0x42 and 0.
    const uint8_t total = configuration[2];
    std::vector<std::array<uint8_t, 8>> requests = {
        {0x80, 6, 0, 1, 0, 0, 18, 0},                          // device descriptor
        {0x80, 6, 0, 2, 0, 0, 9, 0},                           // configuration, its header
        {0x80, 6, 0, 2, 0, 0, total, configuration[3]},        // configuration, whole
        {0x80, 6, 0, 3, 0, 0, 0xFF, 0},                        // languages
    };
    // Index 0 means that the device has no such string. The bytes 0x09, 0x04 are language 0x0409,
    // low byte first.
    for (uint8_t index : {identity.product_index, identity.manufacturer_index})
        if (index != 0)
            requests.push_back({0x80, 6, index, 3, 0x09, 0x04, 0xFF, 0});
    requests.push_back({0x00, 9, 1, 0, 0, 0, 0, 0});  // SET_CONFIGURATION 1

    std::vector<UrbEvent> events;
    uint64_t id = 0xffff'8880'0000'0000ull;  // a plausible kernel address for each URB
    for (const std::array<uint8_t, 8> &setup : requests) {
        // Both events of a request share this id, which is how a reader pairs them, so it moves on
        // once per request.
        id += 0xC0;
        const bool reads = setup[0] & 0x80;
        const uint16_t length = uint16_t(setup[6] | (setup[7] << 8));
        UrbEvent submit;
        submit.when = when;
        usbmon::Header &s = submit.header;
        s.id = id;
        s.type = usbmon::SUBMIT;
        s.transfer_type = usbmon::CONTROL;
        s.endpoint = reads ? 0x80 : 0x00;
        s.devnum = uint8_t(devnum);
        s.busnum = uint16_t(busnum);
        s.flag_setup = 0;
        s.flag_data = reads ? usbmon::DATA_INCOMING : 0;
        s.status = usbmon::STATUS_IN_PROGRESS;
        s.length = length;
        std::copy(setup.begin(), setup.end(), s.setup);
        s.xfer_flags = reads ? usbmon::URB_DIR_IN : 0;
        events.push_back(submit);

        // Starting from the submission keeps the id, endpoint and time stamp equal in both events.
        UrbEvent complete = submit;
        usbmon::Header &c = complete.header;
        c.type = usbmon::COMPLETE;
        c.flag_setup = usbmon::SETUP_ABSENT;
        c.flag_data = reads ? 0 : usbmon::DATA_SENT;
        const std::optional<std::vector<uint8_t>> answer = bridge_control_answer(identity, setup.data());
        // A string index whose text is absent from the identity ends up here as well.
        if (!answer) {
            c.status = -32;  // -EPIPE: a stall
            c.length = 0;
        } else {
            c.status = 0;
            // A read returns no more than wLength: the second request asks for 9 bytes and gets
            // the first 9 of 66.
            if (reads)
                complete.data.assign(answer->begin(), answer->begin() + std::min<size_t>(answer->size(), length));
            c.length = reads ? uint32_t(complete.data.size()) : 0;
        }
        events.push_back(complete);
    }
    return events;
}

}  // namespace boardsim
