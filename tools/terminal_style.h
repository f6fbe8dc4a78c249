// Report texts on a terminal in the log pane's colours and weights (ANSI
// 24-bit colour), or plain when stdout is no terminal or NO_COLOR is set.
#pragma once

#include "sequence/operator_panel.h"

#include <string>

namespace quillfen::records::tool {

bool colour_wanted();

// text with "\r\n" as "\n", wrapped in the kind's style when colour is on.
// Black (advice) stays the terminal's own colour, readable on any background.
std::string styled(const std::string &text, TextKind kind, bool colour);

}  // namespace quillfen::records::tool
