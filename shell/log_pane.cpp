#include "shell/log_pane.h"

#include <QFocusEvent>
#include <QScrollBar>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextDocument>

namespace quillfen {
namespace {

constexpr int FACE_NAME_MAX = 31;
constexpr double TWIPS_PER_POINT = 20.0;

}  // namespace

CCXRichEditCtrl::CCXRichEditCtrl(QWidget *parent) : QTextEdit(parent) {
    setAcceptRichText(false);  // pasted text comes in plain, like typed text
    setLineWrapMode(QTextEdit::NoWrap);  // long lines scroll sideways instead
}

void CCXRichEditCtrl::AppendText(QString text, bool bold, bool italic, bool underline, const QColor &colour,
                                 int heightTwips, const QString &face) {
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));

    QTextCharFormat format;
    format.setFontWeight(bold ? QFont::Bold : QFont::Normal);
    format.setFontItalic(italic);
    format.setFontUnderline(underline);
    format.setForeground(colour);
    format.setFontPointSize(heightTwips / TWIPS_PER_POINT);
    format.setFontFamilies({face.left(FACE_NAME_MAX)});

    QTextCursor end(document());
    end.movePosition(QTextCursor::End);
    end.insertText(text, format);

    SelectRange(0, document()->characterCount() - 1);
}

void CCXRichEditCtrl::ClearLog() {
    clear();
    selectionHidden_ = false;
}

void CCXRichEditCtrl::ScrollToEnd() {
    verticalScrollBar()->setValue(verticalScrollBar()->maximum());
}

void CCXRichEditCtrl::SelectRange(int anchor, int position) {
    // Without the focus only the caret goes there; the selection follows
    // when the pane gets the focus.
    selectionHidden_ = !hasFocus() && anchor != position;
    hiddenAnchor_ = anchor;
    hiddenPosition_ = position;
    PlaceCursor(selectionHidden_ ? position : anchor, position);
}

void CCXRichEditCtrl::PlaceCursor(int anchor, int position) {
    // Moving the cursor would scroll it into view; the view stays where it
    // is: scrolling is the callers' business.
    const int x = horizontalScrollBar()->value();
    const int y = verticalScrollBar()->value();
    QTextCursor cursor(document());
    cursor.setPosition(anchor);
    cursor.setPosition(position, QTextCursor::KeepAnchor);
    setTextCursor(cursor);
    horizontalScrollBar()->setValue(x);
    verticalScrollBar()->setValue(y);
}

void CCXRichEditCtrl::focusInEvent(QFocusEvent *event) {
    QTextEdit::focusInEvent(event);
    if (selectionHidden_) {
        const int length = document()->characterCount() - 1;
        SelectRange(qMin(hiddenAnchor_, length), qMin(hiddenPosition_, length));
    }
}

void CCXRichEditCtrl::focusOutEvent(QFocusEvent *event) {
    // A context menu keeps the selection on show: its Copy works on it.
    const QTextCursor cursor = textCursor();
    QTextEdit::focusOutEvent(event);
    if (event->reason() != Qt::PopupFocusReason && cursor.hasSelection()) {
        SelectRange(cursor.anchor(), cursor.position());
    }
}

}  // namespace quillfen
