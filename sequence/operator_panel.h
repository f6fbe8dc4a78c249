// The one narrow way the test sequence reaches the window: the log pane and
// the Test button. The window implements it; headless tests record it.
#pragma once

#include "mapview/map_model.h"

#include <string>

namespace quillfen {

// The kinds of report text, each with a fixed look.
enum class TextKind { Header, Heading, Pass, Fail, Advice, Verdict, Notice };

struct TextStyle {
    bool bold;
    bool italic;
    bool underline;
    Rgb colour;
    int heightTwips;  // 200 = 10 points
    const char *face;
};

const TextStyle &text_style(TextKind kind);

class OperatorPanel {
public:
    virtual ~OperatorPanel() = default;
    // Appends UTF-8 text ("\r\n" ends a line) in the kind's style at the end of
    // the log; returns once it is there.
    virtual void AppendText(const std::string &text, TextKind kind) = 0;
    // Empties the log; returns once it is empty.
    virtual void ClearLog() = 0;
    // Asks the log to show its last line; queued, not waited for.
    virtual void RequestScroll() = 0;
    // Enables or disables the Test button; returns once done.
    virtual void EnableTestButton(bool enabled) = 0;
};

}  // namespace quillfen
