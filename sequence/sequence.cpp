#include "sequence/sequence.h"

#include "sequence/report_texts.h"

#include "access/identity.h"

#include <boost/make_shared.hpp>

#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <exception>
#include <thread>

namespace quillfen {
namespace {

struct TestRow {
    int (TestSequence::*run)();
    const char *heading;
    const char *passLine;
    const char *failLine;
};

const TestRow TEST_TABLE[] = {
    {&TestSequence::TestUsb, "1.USB测试（测试USB是否能够联通）\r\n", "1.USB测试:通过\r\n\r\n",
     "1.USB测试:失败\r\n\r\n"},
    {&TestSequence::TestIcBasicData,
     "2.IC基本数据读取测试（判断是否IC焊接正常，IC的基本参数是否正确）\r\n",
     "2.IC基本数据读取测试:通过\r\n\r\n", "2.IC基本数据读取测试:失败\r\n\r\n"},
    {&TestSequence::TestIcRegisters,
     "3.IC寄存器读写测试（判断IC的客户自定义寄存器读写是否正常）\r\n",
     "3.IC寄存器读写测试:通过\r\n\r\n", "3.IC寄存器读写测试:失败\r\n\r\n"},
    {&TestSequence::TestPower, "4.电源测试（测试IC电源是否正常）\r\n", "4.电源测试:通过\r\n\r\n",
     "4.电源测试:失败\r\n\r\n"},
    {&TestSequence::TestShortCircuit, "5.短路测试（测试IC焊接是否短路）\r\n",
     "5.短路测试:通过\r\n\r\n", "5.短路测试:失败\r\n\r\n"},
    {&TestSequence::TestRawData, "6.rawdata读取测试（判断所有rawdata是否在范围内）\r\n",
     "6.rawdata读取测试:通过\r\n\r\n", "6.rawdata读取测试:失败\r\n\r\n"},
    {&TestSequence::TestSignalChange, "7.信号变化读取（手指触摸，看所有的格子能否通过）\r\n",
     "7.信号变化读取:通过\r\n\r\n", "7.信号变化读取:失败\r\n\r\n"},
};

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

// How far one worker has come: `ended` once it has made its last panel call,
// `exited` once it no longer touches the TestSequence at all.
struct TestSequence::Worker {
    std::mutex mutex;
    std::condition_variable changed;
    bool ended = false;
    bool exited = false;

    void Mark(bool TestSequence::Worker::*flag) {
        std::lock_guard<std::mutex> lock(mutex);
        this->*flag = true;
        changed.notify_all();
    }
    bool Ended() {
        std::lock_guard<std::mutex> lock(mutex);
        return ended;
    }
    bool Exited() {
        std::lock_guard<std::mutex> lock(mutex);
        return exited;
    }
    void WaitExited() {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [this] { return exited; });
    }
    bool WaitExitedUntil(std::chrono::steady_clock::time_point deadline) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_until(lock, deadline, [this] { return exited; });
    }
};

TestSequence::TestSequence(StationContext &station, OperatorPanel &panel, MapModel &map)
    : station_(station), panel_(panel), map_(map) {}

void TestSequence::OnBnClickedTest() {
    {
        std::lock_guard<std::mutex> lock(runsMutex_);
        if (stopping_)
            return;
        // Forget the runs that are over; the newest live one is the run this
        // one waits for.
        std::vector<Run> live;
        for (Run &run : runs_) {
            if (!run.worker->Exited())
                live.push_back(std::move(run));
        }
        runs_ = std::move(live);
        std::shared_ptr<Worker> earlier = runs_.empty() ? nullptr : runs_.back().worker;
        auto self = std::make_shared<Worker>();
        std::function<void()> runEnded = runEnded_;
        std::vector<RunObserver *> observers = observers_;
        boost::shared_ptr<boost::thread> thread;
        try {
            // The worker starts at once; it cannot look at workerThread
            // before the handle is stored, as that takes this lock.
            thread = boost::make_shared<boost::thread>([this, earlier, self, runEnded, observers] {
                WorkerMain(earlier, self, runEnded, observers);
            });
        } catch (const std::exception &) {
            // No thread (boost::thread_resource_error) or no memory: no run
            // starts and the Test button stays as it is.
            return;
        }
        runs_.push_back(Run{thread, self});
        station_.workerThread = thread;
    }
    panel_.RequestScroll();
}

void TestSequence::OnBnClickedForceStop() {
    {
        std::lock_guard<std::mutex> lock(runsMutex_);
        // Every live run is stopped, not only the latest: a run still waiting
        // for an earlier worker would otherwise leave that worker going on
        // (or start itself later with a stop meant for the other).
        for (Run &run : runs_) {
            if (!run.worker->Exited())
                run.thread->interrupt();  // a detached handle ignores it; that run was stopped already
        }
        if (station_.workerThread) {
            station_.workerThread->interrupt();
            station_.workerThread->detach();
        }
    }
    // A plain sleep: the window handles nothing meanwhile, and the stopped
    // worker may write further lines before the notice.
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    panel_.AppendText(REPORT_FORCED_STOP, TextKind::Notice);
    panel_.RequestScroll();
    panel_.EnableTestButton(true);
}

bool TestSequence::IsRunning() const {
    std::lock_guard<std::mutex> lock(runsMutex_);
    for (const Run &run : runs_) {
        if (!run.worker->Ended())
            return true;
    }
    return false;
}

void TestSequence::SetRunEndedHandler(std::function<void()> handler) {
    std::lock_guard<std::mutex> lock(runsMutex_);
    runEnded_ = std::move(handler);
}

void TestSequence::SetTouchTimeout(std::chrono::milliseconds timeout) {
    touchTimeoutMs_ = timeout.count();
}

void TestSequence::AddRunObserver(RunObserver *observer) {
    std::lock_guard<std::mutex> lock(runsMutex_);
    observers_.push_back(observer);
}

void TestSequence::RequestStop() {
    std::lock_guard<std::mutex> lock(runsMutex_);
    stopping_ = true;
    for (Run &run : runs_)
        run.thread->interrupt();  // a detached handle ignores it; that run is ending anyway
}

bool TestSequence::WaitForWorker(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::vector<std::shared_ptr<Worker>> workers;
    {
        std::lock_guard<std::mutex> lock(runsMutex_);
        for (const Run &run : runs_)
            workers.push_back(run.worker);
    }
    for (const std::shared_ptr<Worker> &worker : workers) {
        if (!worker->WaitExitedUntil(deadline))
            return false;
    }
    return true;
}

void TestSequence::WorkerMain(const std::shared_ptr<Worker> &earlier,
                              const std::shared_ptr<Worker> &self,
                              const std::function<void()> &runEnded,
                              const std::vector<RunObserver *> &observers) {
    // Nothing leaves this thread: the interruption that ends a run
    // (boost::thread_interrupted) and anything unforeseen end it quietly.
    try {
        if (earlier)
            earlier->WaitExited();
        // A run stopped while it waited for the earlier one never starts.
        if (!stopping_ && !boost::this_thread::interruption_requested()) {
            runObservers_ = observers;
            RunTestSequence();
        }
    } catch (...) {
    }
    runObservers_.clear();
    self->Mark(&Worker::ended);
    try {
        if (runEnded)
            runEnded();
    } catch (...) {
    }
    self->Mark(&Worker::exited);
}

void TestSequence::RunTestSequence() {
    panel_.EnableTestButton(false);
    panel_.ClearLog();
    Notify([board = CurrentBoard()](RunObserver &o) { o.RunStarted(board); });
    Write(header_text(), TextKind::Header);
    int number = 0;
    // Tells the observers how the run ended; the tests it never reached
    // count as not run.
    auto endRun = [&](RunVerdict verdict) {
        for (int later = number + 1; later <= int(std::size(TEST_TABLE)); ++later)
            EndTest(later, TestOutcome::NotRun, 0, std::chrono::steady_clock::now());
        Notify([&](RunObserver &o) { o.RunEnded(verdict, number); });
    };
    for (const TestRow &row : TEST_TABLE) {
        if (stopping_) {
            endRun(RunVerdict::Stopped);
            return;
        }
        Write(row.heading, TextKind::Heading);
        ++number;
        Notify([number](RunObserver &o) { o.TestStarted(number); });
        measurements_.clear();
        advice_.clear();
        adviceWritten_ = false;
        const auto started = std::chrono::steady_clock::now();
        int result = 0;
        try {
            result = (this->*row.run)();
        } catch (const boost::thread_interrupted &) {
            // Force stop or the window closing, taken in a reading cycle.
            EndTest(number, TestOutcome::Stopped, 0, started);
            endRun(RunVerdict::Stopped);
            throw;
        }
        if (result != 0) {
            const bool finding = adviceWritten_;
            EndTest(number, finding ? TestOutcome::Finding : TestOutcome::AccessError, result,
                    started);
            Write(row.failLine, TextKind::Fail);
            panel_.RequestScroll();
            endRun(finding ? RunVerdict::Finding : RunVerdict::AccessError);
            EndRunAfterFailure();
            return;
        }
        EndTest(number, TestOutcome::Pass, 0, started);
        if (number == 1)
            Notify([board = CurrentBoard()](RunObserver &o) { o.BoardIdentified(board); });
        Write(row.passLine, TextKind::Pass);
        panel_.RequestScroll();
        if (row.run == &TestSequence::TestIcRegisters)
            WriteTouchDefaults();
        panel_.RequestScroll();
    }
    // Every test has passed (a failure always ends the run). A plain sleep,
    // not an interruption point.
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    panel_.RequestScroll();
    panel_.EnableTestButton(true);
    Write(REPORT_VERDICT, TextKind::Verdict);
    panel_.RequestScroll();
    endRun(RunVerdict::Pass);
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
    TouchDevice *device = station_.device;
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

void TestSequence::EndTest(int number, TestOutcome outcome, int result,
                           std::chrono::steady_clock::time_point started) {
    if (runObservers_.empty())
        return;
    if (number == 7 && outcome != TestOutcome::NotRun)
        KeepCoverage();
    TestRecord test;
    test.number = number;
    test.outcome = outcome;
    test.resultCode = result;
    if (outcome != TestOutcome::NotRun) {
        test.advice = advice_;
        test.measurements = std::move(measurements_);
        test.duration = std::chrono::duration_cast<std::chrono::microseconds>(
            std::chrono::steady_clock::now() - started);
    }
    measurements_.clear();
    Notify([&](RunObserver &o) { o.TestEnded(test); });
}

// Ends the run after a failed test: interrupts the run's own thread through
// its stored handle, detaches that handle and passes an interruption point.
// When a newer run has taken the handle meanwhile, that run is left alone and
// this one ends all the same.
void TestSequence::EndRunAfterFailure() {
    {
        std::lock_guard<std::mutex> lock(runsMutex_);
        boost::shared_ptr<boost::thread> &handle = station_.workerThread;
        if (handle && handle->get_id() == boost::this_thread::get_id()) {
            handle->interrupt();
            handle->detach();
        }
    }
    boost::this_thread::interruption_point();
}

void TestSequence::WriteAdvice(const std::vector<std::string> &lines) {
    adviceWritten_ = true;
    advice_ = lines;
    Write(ADVICE_HEADER, TextKind::Advice);
    for (const std::string &line : lines)
        Write(line, TextKind::Advice);
    panel_.EnableTestButton(true);
}

// The data tests cover the connected controller's whole matrix. The window
// normally has sized the map so; when a failed connection left it at 0 x 0,
// or it shows another size, it is configured here as the window would: the
// controller's size, no states, no reference.
void TestSequence::MatchMapToMatrix() {
    const InfoBlock *info = station_.device != nullptr ? station_.device->info : nullptr;
    if (info == nullptr)
        return;
    if (map_.Rows() == info->matrix_x_size && map_.Cols() == info->matrix_y_size)
        return;
    map_.SetSize(info->matrix_x_size, info->matrix_y_size);
    map_.ClearStates();
    map_.ResetReference();
}

}  // namespace quillfen
