// Writes the seed corpora from the simulated controller: real information
// blocks, messages and diagnostic pages, in the input layout of each target
// (harness.h). Usage: make_seeds DIR (creates DIR/info_block, DIR/messages,
// DIR/diagnostic).
#include "boardsim/model/controller.h"
#include "boardsim/model/delta_stream.h"

#include <cstdio>
#include <string>
#include <sys/stat.h>
#include <vector>

using boardsim::Controller;
using boardsim::ControllerConfig;
using Bytes = std::vector<uint8_t>;

namespace {

void write_file(const std::string &path, const Bytes &bytes) {
    FILE *file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        std::perror(path.c_str());
        std::exit(1);
    }
    std::fwrite(bytes.data(), 1, bytes.size(), file);
    std::fclose(file);
}

// The block without its checksum: what the message and diagnostic inputs start with.
Bytes table_of(const Controller &controller) {
    Bytes block = controller.info_block();
    block.resize(block.size() - 3);
    return block;
}

// Every page of one frame as the controller delivers them.
Bytes frame_pages(Controller &controller, uint8_t mode, int pages) {
    const uint16_t command = uint16_t(controller.object_address(6) + 5);
    const uint16_t data = controller.object_address(37);
    const size_t size = controller.object(37).size;
    Bytes all;
    for (int page = 0; page < pages; ++page) {
        const uint8_t byte = page == 0 ? mode : 0x01;
        controller.write(command, &byte, 1);
        controller.read(command, 1);
        Bytes bytes = controller.read(data, size);
        all.insert(all.end(), bytes.begin(), bytes.end());
    }
    return all;
}

ControllerConfig banded() {
    ControllerConfig config;
    config.family_id = 0xA0;
    return config;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
        return 2;
    }
    const std::string dir = argv[1];
    for (const char *sub : {"", "/info_block", "/messages", "/diagnostic", "/delta_stream"})
        mkdir((dir + sub).c_str(), 0755);

    Controller healthy;
    Controller a0(banded());
    ControllerConfig bare;
    bare.objects = {};
    Controller empty(bare);

    // Information blocks: the first byte 1 asks the harness to fix the checksum.
    for (auto [name, controller] : {std::pair{"healthy", &healthy}, {"a0", &a0}, {"empty", &empty}}) {
        Bytes stored = {0};
        Bytes block = controller->info_block();
        stored.insert(stored.end(), block.begin(), block.end());
        write_file(dir + "/info_block/" + name, stored);
        stored[0] = 1;
        write_file(dir + "/info_block/" + name + "-fixed", stored);
    }

    // Messages: a self-test result with its location, another object's
    // message and the empty message, each 10 bytes as object 5 delivers them.
    Bytes messages = table_of(healthy);
    const uint8_t selftest = healthy.object(25).first_report_id;
    const uint8_t touch = healthy.object(9).first_report_id;
    for (Bytes message : {Bytes{touch, 0x80, 1, 2, 3}, Bytes{0xFF}, Bytes{selftest, 0x12, 2, 6, 18}}) {
        message.resize(10, 0);
        messages.insert(messages.end(), message.begin(), message.end());
    }
    write_file(dir + "/messages/healthy", messages);

    // Diagnostic pages: a whole reference frame of each layout.
    Bytes one_pass = table_of(healthy);
    Bytes pages = frame_pages(healthy, 0x11, 26);
    one_pass.insert(one_pass.end(), pages.begin(), pages.end());
    write_file(dir + "/diagnostic/healthy", one_pass);
    Bytes three_pass = table_of(a0);
    pages = frame_pages(a0, 0x11, 24);
    three_pass.insert(three_pass.end(), pages.begin(), pages.end());
    write_file(dir + "/diagnostic/a0", three_pass);

    // A streamed delta frame: the 56 reports of the finger's first cycle.
    boardsim::DeltaStream stream({});
    const uint8_t start[64] = {0x02, 0xE1};
    Bytes reports;
    for (const boardsim::InReport &report : stream.on_command(start)) {
        Bytes data = report.data;
        data.resize(64, 0);
        reports.insert(reports.end(), data.begin(), data.end());
    }
    write_file(dir + "/delta_stream/healthy", reports);
    return 0;
}
