// The log pane: a rich-text edit that the test report is appended to, one
// piece at a time, each piece in its own style.
#pragma once

#include <QColor>
#include <QString>
#include <QTextEdit>

namespace quillfen {

class CCXRichEditCtrl : public QTextEdit {
    Q_OBJECT

public:
    explicit CCXRichEditCtrl(QWidget *parent = nullptr);

    // Adds text at the end of the log in the given style; earlier text keeps
    // its own. "\r\n" is one line break; heightTwips / 20 is the point size;
    // face is cut to 31 characters. Afterwards the whole text is selected with
    // the caret at the end (shown while the pane has the focus). Does not scroll.
    void AppendText(QString text, bool bold, bool italic, bool underline, const QColor &colour, int heightTwips,
                    const QString &face);
    // Empties the log.
    void ClearLog();

public slots:
    // Shows the last line.
    void ScrollToEnd();

protected:
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;

private:
    void SelectRange(int anchor, int position);
    void PlaceCursor(int anchor, int position);

    // Like a rich edit without "no hide selection": the selection is kept
    // while the pane has no focus but shown only when it has it again.
    bool selectionHidden_ = false;
    int hiddenAnchor_ = 0;
    int hiddenPosition_ = 0;
};

}  // namespace quillfen
