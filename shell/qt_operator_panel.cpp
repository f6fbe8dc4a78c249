#include "shell/qt_operator_panel.h"

#include "shell/log_pane.h"

#include <QAbstractButton>
#include <QMetaObject>
#include <QThread>

namespace quillfen {

QColor ToQColor(const Rgb &colour) { return QColor(colour.r, colour.g, colour.b); }

QtOperatorPanel::QtOperatorPanel(CCXRichEditCtrl *logPane, QAbstractButton *testButton)
    : logPane_(logPane), testButton_(testButton) {}

template <class Call> void QtOperatorPanel::OnWindowThread(QObject *target, Call call) {
    if (detached_)
        return;
    if (QThread::currentThread() == target->thread()) {
        call();
        return;
    }
    // The window thread checks again: the window may have begun closing
    // while this call waited in its queue.
    QMetaObject::invokeMethod(
        target,
        [this, &call] {
            if (!detached_)
                call();
        },
        Qt::BlockingQueuedConnection);
}

void QtOperatorPanel::AppendText(const std::string &text, TextKind kind) {
    const TextStyle &style = text_style(kind);
    const QString qtext = QString::fromStdString(text);
    OnWindowThread(logPane_, [&] {
        logPane_->AppendText(qtext, style.bold, style.italic, style.underline, ToQColor(style.colour),
                             style.heightTwips, QString::fromUtf8(style.face));
    });
}

void QtOperatorPanel::ClearLog() {
    OnWindowThread(logPane_, [this] { logPane_->ClearLog(); });
}

void QtOperatorPanel::EnableTestButton(bool enabled) {
    OnWindowThread(testButton_, [this, enabled] { testButton_->setEnabled(enabled); });
}

void QtOperatorPanel::RequestScroll() {
    if (detached_)
        return;
    CCXRichEditCtrl *logPane = logPane_;
    QMetaObject::invokeMethod(logPane, [logPane] { logPane->ScrollToEnd(); }, Qt::QueuedConnection);
}

void QtOperatorPanel::Detach() { detached_ = true; }

}  // namespace quillfen
