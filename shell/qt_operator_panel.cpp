#include "shell/qt_operator_panel.h"

#include "shell/log_pane.h"

#include <QAbstractButton>
#include <QMetaObject>
#include <QThread>
#include <QWidget>

namespace quillfen {

QColor ToQColor(const Rgb &colour) { return QColor(colour.r, colour.g, colour.b); }

QtOperatorPanel::QtOperatorPanel(CCXRichEditCtrl *logPane, QAbstractButton *testButton)
    : logPane_(logPane), testButton_(testButton) {}

QtOperatorPanel::~QtOperatorPanel() { Detach(); }

void QtOperatorPanel::OnWindowThread(std::function<void()> call) {
    if (detached_)
        return;
    if (QThread::currentThread() == thread()) {
        call();
        return;
    }
    WaitingCall waiting{std::move(call)};
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (detached_)
            return;
        waiting_.push_back(&waiting);
    }
    QMetaObject::invokeMethod(this, "RunWaitingCalls", Qt::QueuedConnection);
    std::unique_lock<std::mutex> lock(mutex_);
    callDone_.wait(lock, [&] { return waiting.done; });
}

void QtOperatorPanel::RunWaitingCalls() {
    for (;;) {
        WaitingCall *next = nullptr;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (waiting_.empty())
                return;
            next = waiting_.front();
            waiting_.pop_front();
        }
        next->call();
        {
            std::lock_guard<std::mutex> lock(mutex_);
            next->done = true;
        }
        callDone_.notify_all();
    }
}

void QtOperatorPanel::Detach() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        detached_ = true;
        for (WaitingCall *waiting : waiting_)
            waiting->done = true;
        waiting_.clear();
    }
    callDone_.notify_all();
}

void QtOperatorPanel::AppendText(const std::string &text, TextKind kind) {
    const TextStyle &style = text_style(kind);
    const QString qtext = QString::fromStdString(text);
    OnWindowThread([&] {
        logPane_->AppendText(qtext, style.bold, style.italic, style.underline, ToQColor(style.colour),
                             style.heightTwips, QString::fromUtf8(style.face));
    });
}

void QtOperatorPanel::ClearLog() {
    OnWindowThread([this] { logPane_->ClearLog(); });
}

void QtOperatorPanel::EnableTestButton(bool enabled) {
    OnWindowThread([this, enabled] { SetTestButtonEnabled(enabled); });
}

void QtOperatorPanel::SetTestButtonEnabled(bool enabled) {
    // Qt hands the focus of a widget being disabled on to the next one in the
    // tab chain, the log pane, which would then show the whole report
    // selected and replace it at the next key press. Like a dialog that
    // leaves the focus on its disabled button, the focus is parked on the
    // button's inert parent instead, and the button takes it back when it is
    // enabled, unless the operator has put it elsewhere meanwhile.
    QWidget *window = testButton_->window();
    QWidget *parking = testButton_->parentWidget();
    if (!enabled && parking != nullptr && window->focusWidget() == testButton_)
        parking->setFocus(Qt::OtherFocusReason);
    const bool parked = enabled && parking != nullptr && window->focusWidget() == parking;
    testButton_->setEnabled(enabled);
    if (parked)
        testButton_->setFocus(Qt::OtherFocusReason);
}

void QtOperatorPanel::RequestScroll() {
    if (!detached_)
        QMetaObject::invokeMethod(logPane_, "ScrollToEnd", Qt::QueuedConnection);
}

}  // namespace quillfen
