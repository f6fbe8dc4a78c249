// The log pane: each append lands at the end in its own style, earlier text
// keeps its own, the whole text ends up selected, and the view moves only on
// a scroll request.
#include "shell/log_pane.h"
#include "tests/support/expected_report.h"
#include "tests/support/qt_application.h"
#include "tests/support/qt_waits.h"

#include <QAbstractTextDocumentLayout>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include <gtest/gtest.h>

namespace quillfen {
namespace {

struct Style {
    bool bold, italic, underline;
    QColor colour;
    int twips;
    QString face;
};

class LogPane : public ::testing::Test {
protected:
    void SetUp() override { pane.setGeometry(0, 40, 400, 200); }

    void Append(const QString &text, const Style &s) {
        pane.AppendText(text, s.bold, s.italic, s.underline, s.colour, s.twips, s.face);
    }

    // The format of the character at position.
    QTextCharFormat FormatAt(int position) {
        QTextCursor cursor(pane.document());
        cursor.setPosition(position + 1);
        return cursor.charFormat();
    }

    void ExpectStyle(int position, const Style &s) {
        SCOPED_TRACE(::testing::Message() << "character " << position);
        const QTextCharFormat f = FormatAt(position);
        EXPECT_EQ(f.fontWeight() == QFont::Bold, s.bold);
        EXPECT_EQ(f.fontItalic(), s.italic);
        EXPECT_EQ(f.fontUnderline(), s.underline);
        EXPECT_EQ(f.foreground().color(), s.colour);
        EXPECT_DOUBLE_EQ(f.fontPointSize(), s.twips / 20.0);
        EXPECT_EQ(f.fontFamilies().toStringList(), QStringList{s.face});
    }

    QApplication &application = testing::Application();
    QWidget window;  // the pane and another control that can take the focus
    QPushButton other{"other", &window};
    CCXRichEditCtrl &pane = *new CCXRichEditCtrl(&window);
};

TEST_F(LogPane, EachAppendKeepsItsOwnStyleAndLeavesEarlierTextAlone) {
    const Style styles[] = {
        {false, false, false, QColor(0, 0, 155), 200, "Arial"},
        {true, false, false, QColor(100, 100, 200), 200, "Arial"},
        {true, true, true, QColor(255, 100, 100), 400, "Liberation Serif"},
    };
    Append("一行\r\n", styles[0]);
    Append("二行\r\n", styles[1]);
    Append("三行\r\n", styles[2]);

    // "\r\n" is one line break each: three lines and the empty one after them.
    EXPECT_EQ(pane.toPlainText(), QStringLiteral("一行\n二行\n三行\n"));
    EXPECT_EQ(pane.document()->blockCount(), 4);
    for (int line = 0; line < 3; ++line) {
        ExpectStyle(line * 3, styles[line]);
        ExpectStyle(line * 3 + 1, styles[line]);
    }
}

TEST_F(LogPane, FirstAppendStartsAtPositionZeroInItsFormat) {
    const Style verdict{true, false, false, QColor(100, 155, 100), 400, "Arial"};
    Append(testing::expected::VERDICT, verdict);
    EXPECT_EQ(pane.toPlainText(), QStringLiteral("\n\n此块板子是好的，可以出货！\n\n"));
    ExpectStyle(2, verdict);
}

TEST_F(LogPane, ATallerAppendMakesOnlyItsOwnLinesTaller) {
    const Style normal{false, false, false, Qt::black, 200, "Arial"};
    const Style tall{true, false, false, QColor(155, 100, 100), 400, "Arial"};
    Append("before\r\n", normal);
    Append("notice\r\n", tall);
    Append("after\r\n", normal);
    auto lineHeight = [&](int block) {
        return pane.document()->documentLayout()->blockBoundingRect(pane.document()->findBlockByNumber(block)).height();
    };
    EXPECT_GT(lineHeight(1), lineHeight(0) * 1.5);
    EXPECT_DOUBLE_EQ(lineHeight(2), lineHeight(0));
    ExpectStyle(0, normal);
    ExpectStyle(14, normal);
}

TEST_F(LogPane, FaceNamesAreCutAtThirtyOneCharacters) {
    const QString longFace(40, QChar('F'));
    pane.AppendText("x", false, false, false, Qt::black, 200, longFace);
    EXPECT_EQ(FormatAt(0).fontFamilies().toStringList(), QStringList{longFace.left(31)});
}

TEST_F(LogPane, TheWholeTextIsSelectedWithTheCaretAtTheEndShownOnlyWithTheFocus) {
    const Style normal{false, false, false, Qt::black, 200, "Arial"};
    window.show();
    window.activateWindow();
    ASSERT_TRUE(testing::WindowActive(&window));
    other.setFocus();
    ASSERT_TRUE(other.hasFocus());

    // Without the focus nothing shows as selected.
    Append("第一行\r\n", normal);
    Append("第二行\r\n", normal);
    EXPECT_FALSE(pane.textCursor().hasSelection());
    EXPECT_EQ(pane.textCursor().position(), 8);

    // Given the focus, the pane shows the whole text selected, caret at the end.
    pane.setFocus();
    ASSERT_TRUE(pane.hasFocus());
    EXPECT_EQ(pane.textCursor().anchor(), 0);
    EXPECT_EQ(pane.textCursor().position(), 8);

    // An append while focused selects everything again, the new text included.
    Append("第三行\r\n", normal);
    EXPECT_EQ(pane.textCursor().anchor(), 0);
    EXPECT_EQ(pane.textCursor().position(), 12);

    // Losing the focus hides the selection; it comes back with the focus.
    other.setFocus();
    EXPECT_FALSE(pane.textCursor().hasSelection());
    pane.setFocus();
    EXPECT_EQ(pane.textCursor().selectedText().size(), 12);

    // Emptying the log leaves nothing to select.
    pane.ClearLog();
    EXPECT_EQ(pane.toPlainText(), QString());
    EXPECT_FALSE(pane.textCursor().hasSelection());
}

TEST_F(LogPane, AppendsDoNotScrollButAScrollRequestShowsTheLastLine) {
    const Style normal{false, false, false, Qt::black, 200, "Arial"};
    window.show();
    ASSERT_TRUE(testing::WindowExposed(&window));
    for (int line = 0; line < 60; ++line)
        Append(QStringLiteral("line %1\r\n").arg(line), normal);
    QScrollBar *bar = pane.verticalScrollBar();
    ASSERT_GT(bar->maximum(), 0);
    EXPECT_EQ(bar->value(), 0);

    pane.ScrollToEnd();
    EXPECT_EQ(bar->value(), bar->maximum());
    const QTextBlock last = pane.document()->lastBlock().previous();
    EXPECT_EQ(last.text(), QStringLiteral("line 59"));
    EXPECT_TRUE(pane.viewport()->rect().contains(pane.cursorRect(QTextCursor(last))));
}

}  // namespace
}  // namespace quillfen
