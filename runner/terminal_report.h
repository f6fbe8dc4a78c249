// The report on a terminal: the operator panel's texts in their colours (ANSI
// escapes) or plain, and a live progress line for the long tests that is
// redrawn in place on a terminal and never written into a pipe or file.
#pragma once

#include "sequence/operator_panel.h"
#include "sequence/run_observer.h"

#include <cstdio>
#include <mutex>
#include <string>

namespace quillfen {

// "\r\n" becomes "\n"; with colour, the kind's colour and boldness around it.
// Black (the advice kind) keeps the terminal's own text colour, which stays
// readable on dark and light terminals alike.
std::string terminal_text(const std::string &text, TextKind kind, bool colour);

// The progress line's words for one step of a long test.
std::string progress_text(const RunProgress &progress);

class TerminalReport : public OperatorPanel, public RunObserver {
public:
    // colour: ANSI escapes; live: a progress line redrawn in place; quiet:
    // nothing at all.
    TerminalReport(std::FILE *out, bool colour, bool live, bool quiet);

    void AppendText(const std::string &text, TextKind kind) override;
    void ClearLog() override {}
    void RequestScroll() override {}
    void EnableTestButton(bool) override {}

    void Progress(const RunProgress &progress) override;
    void TestEnded(const TestRecord &test) override;

    // Prints a line of the runner's own (summaries), after any progress line.
    void PrintLine(const std::string &line);

private:
    void ClearProgress();  // with mutex_ held

    std::FILE *out_;
    bool colour_;
    bool live_;
    bool quiet_;
    std::mutex mutex_;
    bool progressShown_ = false;
};

}  // namespace quillfen
