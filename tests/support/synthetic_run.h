// A run made up in memory, played into a RunObserver the way the sequence
// reports one: texts, frames and test records in order. Shared by the records
// tests and the records and line benchmarks.
#pragma once

#include "access/controller_kind.h"
#include "mapview/map_model.h"
#include "sequence/run_observer.h"
#include "tests/support/expected_report.h"

#include <algorithm>
#include <chrono>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace quillfen::records::testing {

namespace expected = ::quillfen::testing::expected;

struct SyntheticRun {
    BoardIdentity board;
    std::vector<TestRecord> tests;    // in order; the last may be the failing one
    std::vector<FrameRecord> frames;  // each played before its test ends
    RunVerdict verdict = RunVerdict::Pass;
    int endedAt = 7;
};

inline FrameRecord make_frame(const std::string &kind, int test, int16_t fill) {
    return {kind, test, MATRIX_X_LINES, MATRIX_Y_LINES, std::vector<int16_t>(MATRIX_NODES, fill)};
}

inline FrameRecord raw_frame(unsigned seed) {
    FrameRecord frame = make_frame("raw", 6, 0);
    std::mt19937 random(seed);
    std::normal_distribution<double> noise(16000, 300);
    for (int16_t &v : frame.values)
        v = int16_t(noise(random));
    return frame;
}

// failAt: 0 for a passing run, else the test that finds the board bad.
// Test 6 keeps a raw, a flags and (when it passes) test 7 a coverage frame;
// a failing test 6 flags node (x 3, y 5).
inline SyntheticRun make_run(unsigned seed, int failAt = 0) {
    SyntheticRun run;
    BoardIdentity &b = run.board;
    b.connected = true;
    b.usbPath = "1-1.4";
    b.serial = "QF" + std::to_string(seed);
    b.family = 0xa4;
    b.variant = 0x22;
    b.version = 0x10;
    b.build = 0xaa;
    b.matrixX = MATRIX_X_LINES;
    b.matrixY = MATRIX_Y_LINES;
    b.infoChecksum = 0x123456 + seed;
    const int last = failAt == 0 ? 7 : failAt;
    for (int n = 1; n <= last; ++n) {
        TestRecord t;
        t.number = n;
        t.outcome = n == failAt ? TestOutcome::Finding : TestOutcome::Pass;
        // A finding in the values read has no code: test 6 flags a node
        // below the range, tests 2 and 3 a mismatch.
        t.resultCode = n == failAt && n != 2 && n != 3 && n != 6 ? n * 10 + 1 : 0;
        t.rangeFlags = n == failAt && n == 6 ? 2 : 0;
        t.mismatch = n == failAt && (n == 2 || n == 3);
        t.duration = std::chrono::microseconds(1000 * n + seed % 1000);
        if (n == failAt)
            t.advice = expected::IC_ADVICE;
        if (n == 2) {
            t.measurements.push_back({"identity.family", double(b.family), "", {}, {}});
            t.measurements.push_back({"matrix.x", MATRIX_X_LINES, "", {}, {}});
        }
        if (n == 6) {
            FrameRecord raw = raw_frame(seed);
            FrameRecord flags = make_frame("raw-flags", 6, 0);
            if (failAt == 6) {
                raw.values[3 * MATRIX_Y_LINES + 5] = 13000;
                flags.values[3 * MATRIX_Y_LINES + 5] = 2;
            }
            t.measurements.push_back({"raw.min", 14100, "", RANGE_CHECK_MIN, RANGE_CHECK_MAX});
            t.measurements.push_back({"raw.out_of_range", failAt == 6 ? 1.0 : 0.0, "", {}, 0.0});
            run.frames.push_back(raw);
            run.frames.push_back(flags);
        }
        if (n == 7) {
            run.frames.push_back(make_frame("coverage", 7, 32));
            t.measurements.push_back({"coverage.seconds", 2.5, "s", {}, 30.0});
        }
        run.tests.push_back(std::move(t));
    }
    run.verdict = failAt == 0 ? RunVerdict::Pass : RunVerdict::Finding;
    run.endedAt = last;
    return run;
}

// A run whose test `at` could not judge the board: the tests before it
// pass, it ends on an access error that says what it was doing.
inline SyntheticRun access_error_run(unsigned seed, int at) {
    SyntheticRun run = make_run(seed, at);
    TestRecord &failed = run.tests.back();
    failed.outcome = TestOutcome::AccessError;
    failed.resultCode = 4;  // RESULT_TIMEOUT
    failed.rangeFlags = 0;
    failed.mismatch = false;
    failed.advice.clear();
    failed.context = "reading diagnostic page 3 of the reference frame: no answer within 2000 ms";
    run.frames.erase(std::remove_if(run.frames.begin(), run.frames.end(),
                                    [at](const FrameRecord &f) { return f.test >= at; }),
                     run.frames.end());
    run.verdict = RunVerdict::AccessError;
    return run;
}

inline std::string heading(int n) { return std::to_string(n) + ".测试" + std::to_string(n) + "\r\n"; }

// Plays the run; stopAfter: leave the run after that many tests, as a process
// that dies would (no RunEnded).
inline void play(RunObserver &observer, const SyntheticRun &run, int stopAfter = 99) {
    observer.RunStarted(run.board);
    observer.TextAppended("[此次样品测试时间是: 2024年05月01日 - 08时30分00秒]\r\n\r\n", TextKind::Header);
    for (const TestRecord &t : run.tests) {
        if (t.number > stopAfter)
            return;
        observer.TestStarted(t.number);
        observer.TextAppended(heading(t.number), TextKind::Heading);
        for (const FrameRecord &f : run.frames)
            if (f.test == t.number)
                observer.FrameKept(f);
        const bool pass = t.outcome == TestOutcome::Pass;
        observer.TextAppended(std::to_string(t.number) + (pass ? ".测试:通过\r\n\r\n" : ".测试:失败\r\n\r\n"),
                              pass ? TextKind::Pass : TextKind::Fail);
        if (!t.advice.empty()) {
            observer.TextAppended(expected::ADVICE_HEADER, TextKind::Advice);
            for (const std::string &line : t.advice)
                observer.TextAppended(line, TextKind::Advice);
        }
        observer.TestEnded(t);
    }
    if (run.verdict == RunVerdict::Pass)
        observer.TextAppended(expected::VERDICT, TextKind::Verdict);
    observer.RunEnded(run.verdict, run.endedAt);
}

}  // namespace quillfen::records::testing
