#include "sequence/sequence.h"

#include "sequence/report_texts.h"

#include "access/identity.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <exception>

namespace quillfen {
namespace {

struct TestRow {
    CheckResult (TestSequence::*run)();
    const char *heading;
    const char *passLine;
    const char *failLine;
    // What follows the pass line, when anything does (its result is not the test's).
    ResultCode (TestSequence::*afterPass)() = nullptr;
};

const TestRow TEST_TABLE[] = {
    {&TestSequence::TestUsb, "1.USB测试（测试USB是否能够联通）\r\n", "1.USB测试:通过\r\n\r\n",
     "1.USB测试:失败\r\n\r\n"},
    {&TestSequence::TestIcBasicData,
     "2.IC基本数据读取测试（判断是否IC焊接正常，IC的基本参数是否正确）\r\n",
     "2.IC基本数据读取测试:通过\r\n\r\n", "2.IC基本数据读取测试:失败\r\n\r\n"},
    {&TestSequence::TestIcRegisters,
     "3.IC寄存器读写测试（判断IC的客户自定义寄存器读写是否正常）\r\n",
     "3.IC寄存器读写测试:通过\r\n\r\n", "3.IC寄存器读写测试:失败\r\n\r\n",
     &TestSequence::WriteTouchDefaults},
    {&TestSequence::TestPower, "4.电源测试（测试IC电源是否正常）\r\n", "4.电源测试:通过\r\n\r\n",
     "4.电源测试:失败\r\n\r\n"},
    {&TestSequence::TestShortCircuit, "5.短路测试（测试IC焊接是否短路）\r\n",
     "5.短路测试:通过\r\n\r\n", "5.短路测试:失败\r\n\r\n"},
    {&TestSequence::TestRawData, "6.rawdata读取测试（判断所有rawdata是否在范围内）\r\n",
     "6.rawdata读取测试:通过\r\n\r\n", "6.rawdata读取测试:失败\r\n\r\n"},
    {&TestSequence::TestSignalChange, "7.信号变化读取（手指触摸，看所有的格子能否通过）\r\n",
     "7.信号变化读取:通过\r\n\r\n", "7.信号变化读取:失败\r\n\r\n"},
};

// The record of a test the run ended for (Stopped) or before (NotRun).
CheckResult ended_as(TestOutcome outcome) {
    CheckResult result;
    result.outcome = outcome;
    return result;
}

std::string header_text() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[128];
    std::snprintf(text, sizeof text, REPORT_HEADER_FORMAT, local.tm_year + 1900, local.tm_mon + 1,
                  local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    return text;
}

}  // namespace

TestSequence::TestSequence(StationContext &station, OperatorPanel &panel, MapModel &map)
    : station_(station), panel_(panel), map_(map) {}

void TestSequence::SetTouchTimeout(std::chrono::milliseconds timeout) {
    touchTimeoutMs_ = timeout.count();
}

void TestSequence::AddRunObserver(RunObserver *observer) {
    std::lock_guard<std::mutex> lock(observersMutex_);
    observers_.push_back(observer);
}

void TestSequence::StopBeforeNextTest() { stopping_ = true; }

void TestSequence::SetClock(RunClock clock) { clock_ = clock; }

const RunClock &TestSequence::Clock() const { return clock_; }

RunVerdict TestSequence::RunTestSequence() {
    {
        std::lock_guard<std::mutex> lock(observersMutex_);
        runObservers_ = observers_;
    }
    // The observers are this run's only; they are forgotten however it ends.
    struct ForgetObservers {
        std::vector<RunObserver *> &observers;
        ~ForgetObservers() { observers.clear(); }
    } forget{runObservers_};
    panel_.EnableTestButton(false);
    panel_.ClearLog();
    Notify([board = CurrentBoard()](RunObserver &o) { o.RunStarted(board); });
    int number = 0;
    auto started = std::chrono::steady_clock::now();
    try {
        Write(header_text(), TextKind::Header);
        for (const TestRow &row : TEST_TABLE) {
            if (stopping_) {
                EndRun(RunVerdict::Stopped, number);
                return RunVerdict::Stopped;
            }
            ++number;  // an error from here on is this test's
            Write(row.heading, TextKind::Heading);
            Notify([number](RunObserver &o) { o.TestStarted(number); });
            measurements_.clear();
            started = std::chrono::steady_clock::now();
            CheckResult result;
            try {
                result = (this->*row.run)();
            } catch (const boost::thread_interrupted &) {
                // Force stop or the window closing, taken in a reading cycle.
                EndTest(number, ended_as(TestOutcome::Stopped), started);
                EndRun(RunVerdict::Stopped, number);
                throw;
            }
            if (!result.passed())
                return EndWithFailure(number, result, started);
            EndTest(number, result, started);
            if (number == 1)
                Notify([board = CurrentBoard()](RunObserver &o) { o.BoardIdentified(board); });
            Write(row.passLine, TextKind::Pass);
            panel_.RequestScroll();
            if (row.afterPass != nullptr)
                (this->*row.afterPass)();
            panel_.RequestScroll();
        }
        // Every test has passed (a failure always ends the run). A plain
        // pause, not an interruption point.
        clock_.pause(std::chrono::milliseconds(1000));
        panel_.RequestScroll();
        panel_.EnableTestButton(true);
        Write(REPORT_VERDICT, TextKind::Verdict);
        panel_.RequestScroll();
    } catch (const boost::thread_interrupted &) {
        throw;
    } catch (const std::exception &error) {
        return EndWithFailure(std::max(number, 1),
                              CheckResult::AccessError(RESULT_OK, unforeseen_error(error.what())),
                              started);
    } catch (...) {
        return EndWithFailure(std::max(number, 1),
                              CheckResult::AccessError(RESULT_OK, unforeseen_error(nullptr)),
                              started);
    }
    EndRun(RunVerdict::Pass, number);
    return RunVerdict::Pass;
}

// A finding writes its advice before the fail line; an access error writes
// none, and its Test button stays as the run left it. The test's record goes
// to the observers before the fail line, and a panel that fails here does not
// keep it from them: an error that came from the panel itself is recorded.
RunVerdict TestSequence::EndWithFailure(int number, const CheckResult &result,
                                        std::chrono::steady_clock::time_point started) {
    const bool finding = result.outcome == TestOutcome::Finding;
    try {
        if (finding)
            WriteAdvice(result.advice);
    } catch (...) {
    }
    EndTest(number, result, started);
    try {
        Write(TEST_TABLE[number - 1].failLine, TextKind::Fail);
        panel_.RequestScroll();
    } catch (...) {
    }
    const RunVerdict verdict = finding ? RunVerdict::Finding : RunVerdict::AccessError;
    EndRun(verdict, number);
    return verdict;
}

// Tells the observers how the run ended; the tests it never reached count as
// not run.
void TestSequence::EndRun(RunVerdict verdict, int endedAt) {
    for (int later = endedAt + 1; later <= int(std::size(TEST_TABLE)); ++later)
        EndTest(later, ended_as(TestOutcome::NotRun), std::chrono::steady_clock::now());
    Notify([&](RunObserver &o) { o.RunEnded(verdict, endedAt); });
}

void TestSequence::Write(const std::string &text, TextKind kind) {
    panel_.AppendText(text, kind);
    Notify([&](RunObserver &o) { o.TextAppended(text, kind); });
}

// An observer's failure is its own: it never changes the run.
void TestSequence::Notify(const std::function<void(RunObserver &)> &call) {
    for (RunObserver *observer : runObservers_) {
        try {
            call(*observer);
        } catch (const std::exception &) {
        }
    }
}

void TestSequence::Measure(std::string name, double value, std::string unit,
                           std::optional<double> low, std::optional<double> high) {
    if (runObservers_.empty())
        return;
    measurements_.push_back(Measurement{std::move(name), value, std::move(unit), low, high});
}

void TestSequence::KeepFrame(FrameRecord frame) {
    Notify([&](RunObserver &o) { o.FrameKept(frame); });
}

BoardIdentity TestSequence::CurrentBoard() {
    BoardIdentity board;
    TouchDevice *device = station_.Device();
    if (runObservers_.empty() || device == nullptr || device->info == nullptr)
        return board;
    board.connected = true;
    bridge_usb_path(device, &board.usbPath);
    bridge_serial_number(device, &board.serial);
    const InfoBlock &info = *device->info;
    board.family = info.family_id;
    board.variant = info.variant_id;
    board.version = info.version;
    board.build = info.build;
    board.matrixX = info.matrix_x_size;
    board.matrixY = info.matrix_y_size;
    board.infoChecksum = device->info_crc;
    return board;
}

void TestSequence::EndTest(int number, const CheckResult &result,
                           std::chrono::steady_clock::time_point started) {
    if (runObservers_.empty())
        return;
    if (number == 7 && result.outcome != TestOutcome::NotRun)
        KeepCoverage();
    TestRecord test;
    test.number = number;
    test.outcome = result.outcome;
    test.resultCode = result.code;
    test.rangeFlags = result.rangeFlags;
    test.mismatch = result.mismatch;
    test.context = result.context;
    if (result.outcome != TestOutcome::NotRun) {
        test.advice = result.advice;
        test.measurements = std::move(measurements_);
        test.duration = std::chrono::duration_cast<std::chrono::microseconds>(
            std::chrono::steady_clock::now() - started);
    }
    measurements_.clear();
    Notify([&](RunObserver &o) { o.TestEnded(test); });
}

void TestSequence::WriteAdvice(const std::vector<std::string> &lines) {
    Write(ADVICE_HEADER, TextKind::Advice);
    for (const std::string &line : lines)
        Write(line, TextKind::Advice);
    panel_.EnableTestButton(true);
}

// The data tests cover the connected controller's whole matrix. The window
// normally has sized the map so; when a failed connection left it at 0 x 0,
// or it shows another size, it takes the controller's size with no states and
// no reference. The colour range is left alone, unlike configure_map's: the
// data test that calls this sets its own.
void TestSequence::MatchMapToMatrix() {
    const InfoBlock *info = station_.Device() != nullptr ? station_.Device()->info : nullptr;
    if (info == nullptr)
        return;
    if (map_.Rows() == info->matrix_x_size && map_.Cols() == info->matrix_y_size)
        return;
    map_.SetSize(info->matrix_y_size, info->matrix_x_size);
    map_.ClearStates();
    map_.ResetReference();
}

}  // namespace quillfen
