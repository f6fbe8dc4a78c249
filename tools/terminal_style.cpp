/*
 * Decides whether stdout gets colour, and wraps a text in the ANSI sequences of its kind. styled
 * takes the decision as an argument, so a caller can ask colour_wanted once and pass the answer
 * with each text. Line ends are normalised whether colour is on or not.
 */
#include "tools/terminal_style.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace quillfen::records::tool {

bool colour_wanted() {
    const char *noColour = std::getenv("NO_COLOR");
    // An empty NO_COLOR counts as not set.
    return isatty(STDOUT_FILENO) && (noColour == nullptr || *noColour == '\0');
}

std::string styled(const std::string &text, TextKind kind, bool colour) {
    std::string plain;
    // Only a '\r' directly before '\n' is dropped; one on its own stays.
    for (size_t i = 0; i < text.size(); ++i)
        if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n'))
            plain += text[i];
    if (!colour)
        return plain;
    const TextStyle &style = text_style(kind);
    std::string start;
    if (style.bold)
        start += "\x1b[1m";
    if (style.italic)
        start += "\x1b[3m";
    if (style.underline)
        start += "\x1b[4m";
    if (!(style.colour == Rgb{0, 0, 0})) {
        char code[32];
        std::snprintf(code, sizeof code, "\x1b[38;2;%d;%d;%dm", style.colour.r, style.colour.g,
                      style.colour.b);
        start += code;
    }
    if (start.empty())
        return plain;
    // Styled line by line, so a pager or a cut line never carries it over.
    std::string out;
    size_t begin = 0;
    while (begin < plain.size()) {
        size_t end = plain.find('\n', begin);
        const bool newline = end != std::string::npos;
        if (!newline)
            end = plain.size();
        if (end > begin)
            out += start + plain.substr(begin, end - begin) + "\x1b[0m";
        if (newline)
            out += '\n';
        // After a last line without newline this steps past the end of plain, which ends the loop.
        begin = end + 1;
    }
    return out;
}

}  // namespace quillfen::records::tool
