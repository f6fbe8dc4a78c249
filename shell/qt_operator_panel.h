// The operator panel on Qt: the test sequence's log and Test-button calls,
// carried out on the window thread.
//
// A call from another thread is handed to the window thread as one blocking
// queued call, so each whole append happens in one go there and appends from
// two threads cannot interleave; a call made on the window thread itself runs
// directly (a blocking call to one's own thread would never return). The
// scroll request is queued and not waited for.
#pragma once

#include "sequence/operator_panel.h"

#include <QColor>

#include <atomic>

class QAbstractButton;
class QObject;

namespace quillfen {

class CCXRichEditCtrl;

class QtOperatorPanel : public OperatorPanel {
public:
    QtOperatorPanel(CCXRichEditCtrl *logPane, QAbstractButton *testButton);

    void AppendText(const std::string &text, TextKind kind) override;
    void ClearLog() override;
    void RequestScroll() override;
    void EnableTestButton(bool enabled) override;

    // Makes every later call a no-op, including calls already on their way
    // to the window thread: for closing the window while a run goes on.
    void Detach();

private:
    template <class Call> void OnWindowThread(QObject *target, Call call);

    CCXRichEditCtrl *logPane_;
    QAbstractButton *testButton_;
    std::atomic<bool> detached_{false};
};

// The colour of a report text as Qt takes it.
QColor ToQColor(const Rgb &colour);

}  // namespace quillfen
