// The operator panel on Qt: the test sequence's log and Test-button calls,
// carried out on the window thread.
//
// A call from another thread waits in a queue until the window thread has
// carried it out, so each whole append happens in one go there and appends
// from two threads cannot interleave; a call made on the window thread itself
// runs directly (waiting for one's own thread would never end). The scroll
// request is queued and not waited for.
//
// The hand-over goes through this class's own mutex rather than through data
// attached to a Qt event, so that ThreadSanitizer sees it.
#pragma once

#include "sequence/operator_panel.h"

#include <QColor>
#include <QObject>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

class QAbstractButton;

namespace quillfen {

class CCXRichEditCtrl;

class QtOperatorPanel : public QObject, public OperatorPanel {
    Q_OBJECT

public:
    // Made on the window thread, like the controls.
    QtOperatorPanel(CCXRichEditCtrl *logPane, QAbstractButton *testButton);
    ~QtOperatorPanel() override;

    void AppendText(const std::string &text, TextKind kind) override;
    void ClearLog() override;
    void RequestScroll() override;
    void EnableTestButton(bool enabled) override;

    // Makes every later call a no-op and releases the calls still waiting:
    // for closing the window while a run goes on. Window thread.
    void Detach();

private slots:
    void RunWaitingCalls();

private:
    void SetTestButtonEnabled(bool enabled);
    struct WaitingCall {
        std::function<void()> call;
        bool done = false;
    };
    void OnWindowThread(std::function<void()> call);

    CCXRichEditCtrl *logPane_;
    QAbstractButton *testButton_;
    std::atomic<bool> detached_{false};
    std::mutex mutex_;
    std::condition_variable callDone_;
    std::deque<WaitingCall *> waiting_;
};

// The colour of a report text as Qt takes it.
QColor ToQColor(const Rgb &colour);

}  // namespace quillfen
