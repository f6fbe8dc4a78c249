/*
 * Maps each kind of report text to one fixed, shared style.
 */
#include "sequence/operator_panel.h"

namespace quillfen {

// The styles are function-local statics, initialised once even under concurrent calls, so a caller
// may keep the returned reference until program exit.
const TextStyle &text_style(TextKind kind) {
    //                         bold   italic underline colour            height face
    static const TextStyle header{false, false, false, {0, 0, 155}, 200, "Arial"};
    static const TextStyle heading{true, false, false, {100, 100, 200}, 200, "Arial"};
    static const TextStyle pass{true, false, false, {100, 200, 100}, 200, "Arial"};
    static const TextStyle fail{true, false, false, {255, 100, 100}, 200, "Arial"};
    static const TextStyle advice{false, false, false, {0, 0, 0}, 200, "Arial"};
    // 400 twips is 20 points, twice the height used above.
    static const TextStyle verdict{true, false, false, {100, 155, 100}, 400, "Arial"};
    static const TextStyle notice{true, false, false, {155, 100, 100}, 400, "Arial"};
    switch (kind) {
    case TextKind::Header: return header;
    case TextKind::Heading: return heading;
    case TextKind::Pass: return pass;
    case TextKind::Fail: return fail;
    case TextKind::Advice: return advice;
    case TextKind::Verdict: return verdict;
    case TextKind::Notice: return notice;
    }
    // Reached only by a value outside the enumerators, which gets plain black text.
    return advice;
}

}  // namespace quillfen
