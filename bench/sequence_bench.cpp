// The test sequence against the emulated board (no latency): how many
// exchanges each test sends, and the station's own CPU time.
//
//   TestsOneToSix   tests 1 to 6 and the settings written after test 3, in
//                   run order on this thread: per test the OUT reports the
//                   bridge saw (measured) against the number the algorithms
//                   send on the default board (expected), and the CPU time
//                   of this thread per exchange
//   BareExchange    one bridge_exchange alone: the CPU time of libusb and
//                   the emulation's client side, against which the tests'
//                   figures show the station's own share
//   DeltaFrame      one ReadDeltaFrame: CPU time and OUT / IN reports
//   ReadingCycle    whole touch coverage tests with a finger that covers the
//                   panel in ten cycles: CPU time per reading cycle
//                   (ReadDeltaFrame plus the map update)
//
// The CPU time is this thread's (CLOCK_THREAD_CPUTIME_ID): the station's code,
// libusb and the umockdev preload's client side; the emulated device runs on
// umockdev's own threads and is not counted.
#include "access/bridge.h"
#include "mapview/map_setup.h"
#include "tests/support/station.h"

#include <benchmark/benchmark.h>

#include <ctime>
#include <memory>
#include <string>

namespace quillfen {
namespace {

double thread_cpu_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

using Bench = testing::Station;

// The tests' station on one emulated board per process, with a finger that
// covers the panel in ten reading cycles; it connects in test 1 or in the
// first benchmark that needs a connection. The checks call its recording
// panel only when they fail, so it adds nothing to the figures.
Bench &bench() {
    static Bench *instance = new Bench(testing::quick_finger(), false);
    return *instance;
}

// Connects the station unless a benchmark before did; false, with the
// benchmark marked skipped, when there is no connection to be had.
bool connected(Bench &b, benchmark::State &state) {
    if (b.context.Device() != nullptr || b.context.Connect() == RESULT_OK)
        return true;
    state.SkipWithError("no connection");
    return false;
}

long out_reports(const Bench &b) { return b.board.exchanges(); }
long in_reports(Bench &b) { return b.board.usb().counters().in_transfers; }

// What the algorithms send on a board, worked out from its object layout
// with 58 register bytes per chunk.
struct Expected {
    long connect, identity, registers, settings, power, shorts, rawData, perCycleOut, perCycleIn;
};

long chunks(long bytes) { return (bytes + 57) / 58; }

Expected expected_for(const boardsim::ControllerConfig &controller) {
    auto object = [&](uint8_t type) -> const boardsim::ObjectSpec * {
        for (const boardsim::ObjectSpec &spec : controller.objects)
            if (spec.type == type)
                return &spec;
        return nullptr;
    };
    Expected e{};
    // 7 identification bytes, then the whole block again: S + 3 bytes.
    const long infoBytes = 7 + 6 * long(controller.objects.size()) + 3;
    e.connect = chunks(7) + chunks(infoBytes);
    e.identity = 0;
    // Read, write and read back the user data.
    e.registers = 3 * chunks(object(38)->size);
    // 36 bytes into object 9, min(4, size) bytes into object 7.
    e.settings = chunks(36) + 1;
    // Self-test: message count (nothing pending), enable, switch off each of
    // 22/48/54/62 present, per touch-object instance its first register plus
    // the limits when enabled (only object 9, after the settings), the test
    // code, then one count and one message read for the immediate result.
    long switchedOff = 0;
    for (uint8_t type : {22, 48, 54, 62})
        switchedOff += object(type) != nullptr;
    long limits = 0;
    for (uint8_t type : {9, 100, 52, 15, 23}) {
        if (const boardsim::ObjectSpec *spec = object(type))
            limits += spec->instances + (type == 9 ? 1 : 0);
    }
    e.power = 1 + 1 + switchedOff + limits + 1 + 2;
    e.shorts = e.power;
    // Two frames of ceil(2 * X * Y / (page - 2)) pages: the command, one poll
    // and the page read each.
    const long page = object(37)->size;
    const long pages = (2L * controller.matrix_x * controller.matrix_y + page - 3) / (page - 2);
    e.rawData = 2 * pages * (1 + 1 + chunks(page));
    // Seven frames before the stream, 0xE1, then 0xE2 and 0x88; 56 streamed reports.
    e.perCycleOut = 10;
    e.perCycleIn = 10 + 56;
    return e;
}

void TestsOneToSix(benchmark::State &state) {
    Bench &b = bench();
    const Expected expected = expected_for(b.board.board().config().controller);
    // plain: a step whose CPU is the exchanges' alone. Test 1 also sets up
    // libusb, scans and opens the bridge; test 6 busy-waits 50 us before
    // every poll of the command register.
    struct Step {
        const char *name;
        bool (*passes)(TestSequence &);
        long expected;
        bool plain;
    };
    const Step steps[] = {
        {"t1_connect", [](TestSequence &s) { return s.TestUsb().passed(); }, expected.connect,
         false},
        {"t2_identity", [](TestSequence &s) { return s.TestIcBasicData().passed(); },
         expected.identity, true},
        {"t3_registers", [](TestSequence &s) { return s.TestIcRegisters().passed(); },
         expected.registers, true},
        // The settings' result is not judged.
        {"t3_settings",
         [](TestSequence &s) {
             s.WriteTouchDefaults();
             return true;
         },
         expected.settings, true},
        {"t4_power", [](TestSequence &s) { return s.TestPower().passed(); }, expected.power, true},
        {"t5_short", [](TestSequence &s) { return s.TestShortCircuit().passed(); }, expected.shorts,
         true},
        {"t6_rawdata", [](TestSequence &s) { return s.TestRawData().passed(); }, expected.rawData,
         false},
    };
    for (auto _ : state) {
        double cpuAll = 0, cpuPlain = 0;
        long outAll = 0, outPlain = 0;
        for (const Step &step : steps) {
            const long before = out_reports(b);
            const double cpu = thread_cpu_seconds();
            const bool passed = step.passes(b.sequence);
            const double spent = thread_cpu_seconds() - cpu;
            const long sent = out_reports(b) - before;
            if (!passed) {
                state.SkipWithError((std::string(step.name) + " failed").c_str());
                return;
            }
            state.counters[std::string(step.name) + "_measured"] = double(sent);
            state.counters[std::string(step.name) + "_expected"] = double(step.expected);
            state.counters[std::string(step.name) + "_cpu_us"] = spent * 1e6;
            cpuAll += spent;
            outAll += sent;
            if (step.plain) {
                cpuPlain += spent;
                outPlain += sent;
            }
        }
        state.counters["all_exchanges"] = double(outAll);
        state.counters["cpu_us_per_exchange"] = cpuAll * 1e6 / double(outAll);
        state.counters["cpu_us_per_exchange_t3_t5"] = cpuPlain * 1e6 / double(outPlain);
    }
}
BENCHMARK(TestsOneToSix)->Iterations(1)->Unit(benchmark::kMillisecond);

// The transport alone: one exchange of a frame the bridge acknowledges with
// one report, through libusb and the emulation, with no station code around it.
void BareExchange(benchmark::State &state) {
    Bench &b = bench();
    if (!connected(b, state))
        return;
    const uint8_t frame[] = {0x02, 0xE2, 0xBE, 0x00, 0x9C, 0x17};
    uint8_t reply[REPORT_BYTES];
    double cpu = 0;
    long exchanges = 0;
    for (auto _ : state) {
        const double start = thread_cpu_seconds();
        if (bridge_exchange(b.context.Device(), frame, sizeof frame, reply) != RESULT_OK) {
            state.SkipWithError("exchange failed");
            return;
        }
        cpu += thread_cpu_seconds() - start;
        ++exchanges;
    }
    state.counters["cpu_us_per_exchange"] = cpu * 1e6 / double(exchanges);
}
BENCHMARK(BareExchange)->Iterations(500)->Unit(benchmark::kMicrosecond);

void DeltaFrame(benchmark::State &state) {
    Bench &b = bench();
    const Expected expected = expected_for(b.board.board().config().controller);
    if (!connected(b, state))
        return;
    long out = 0, in = 0, frames = 0;
    double cpu = 0;
    for (auto _ : state) {
        const long outBefore = out_reports(b), inBefore = in_reports(b);
        const double start = thread_cpu_seconds();
        if (b.context.ReadDeltaFrame() != RESULT_OK) {
            state.SkipWithError("ReadDeltaFrame failed");
            return;
        }
        cpu += thread_cpu_seconds() - start;
        out += out_reports(b) - outBefore;
        in += in_reports(b) - inBefore;
        ++frames;
    }
    state.counters["out_per_cycle"] = double(out) / double(frames);
    state.counters["out_expected"] = double(expected.perCycleOut);
    state.counters["in_per_cycle"] = double(in) / double(frames);
    state.counters["in_expected"] = double(expected.perCycleIn);
    state.counters["cpu_us_per_cycle"] = cpu * 1e6 / double(frames);
    state.counters["cpu_us_per_report"] = cpu * 1e6 / double(out + in);
}
BENCHMARK(DeltaFrame)->Iterations(200)->Unit(benchmark::kMillisecond);

void ReadingCycle(benchmark::State &state) {
    Bench &b = bench();
    if (!connected(b, state))
        return;
    configure_map(*b.map, b.context.Device()->info->matrix_x_size,
                  b.context.Device()->info->matrix_y_size);
    long cycles = 0;
    double cpu = 0;
    for (auto _ : state) {
        const long before = b.streams();
        const double start = thread_cpu_seconds();
        if (!b.sequence.TestSignalChange().passed()) {
            state.SkipWithError("test 7 failed");
            return;
        }
        cpu += thread_cpu_seconds() - start;
        cycles += b.streams() - before;
    }
    state.counters["cycles"] = double(cycles);
    state.counters["cpu_us_per_cycle"] = cpu * 1e6 / double(cycles);
}
BENCHMARK(ReadingCycle)->Iterations(20)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quillfen

BENCHMARK_MAIN();
