/*
 * Writes report text, runner lines and a redrawn progress line to one stream. Permanent output
 * first erases a visible progress line, and progressShown_ remembers whether there is one. The
 * mutex covers both the flag and the writes, so output from different threads does not interleave
 * within this object.
 */
#include "runner/terminal_report.h"

#include <cstdio>

namespace quillfen {

std::string terminal_text(const std::string &text, TextKind kind, bool colour) {
    std::string plain;
    plain.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        // Only a carriage return directly before a line feed is dropped; a lone one stays.
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
            continue;
        plain += text[i];
    }
    if (!colour)
        return plain;
    const TextStyle &style = text_style(kind);
    std::string start = style.bold ? "\x1b[1m" : "";
    const Rgb &c = style.colour;
    if (!(c == Rgb{0, 0, 0})) {
        char code[32];
        std::snprintf(code, sizeof code, "\x1b[38;2;%d;%d;%dm", c.r, c.g, c.b);
        start += code;
    }
    if (start.empty())
        return plain;
    // Each line is closed on its own, so a line break never carries the colour
    // into the progress line or the shell prompt.
    std::string out;
    size_t from = 0;
    while (from < plain.size()) {
        const size_t eol = plain.find('\n', from);
        const size_t end = eol == std::string::npos ? plain.size() : eol;
        // Empty lines get no escapes: "a\n\nb" becomes a styled a, two bare line feeds and a
        // styled b.
        if (end > from)
            out += start + plain.substr(from, end - from) + "\x1b[0m";
        if (eol == std::string::npos)
            break;
        out += '\n';
        from = eol + 1;
    }
    return out;
}

std::string progress_text(const RunProgress &p) {
    char line[160];
    // Tests other than 6 get the touch wording. Masked nodes leave the total: 100 nodes with 4
    // masked show as 96.
    if (p.test == 6)
        std::snprintf(line, sizeof line, "6. rawdata: %d/2 帧已读取", p.framesRead);
    else
        std::snprintf(line, sizeof line, "7. 已触摸 %d/%d 格，屏蔽 %d 格，读取 %ld 次",
                      p.covered, p.nodes - p.masked, p.masked, p.cycles);
    return line;
}

TerminalReport::TerminalReport(std::FILE *out, bool colour, bool live, bool quiet)
    : out_(out), colour_(colour), live_(live), quiet_(quiet) {}

void TerminalReport::AppendText(const std::string &text, TextKind kind) {
    if (quiet_)
        return;
    std::lock_guard<std::mutex> lock(mutex_);
    ClearProgress();
    std::fputs(terminal_text(text, kind, colour_).c_str(), out_);
    std::fflush(out_);
}

void TerminalReport::Progress(const RunProgress &progress) {
    if (quiet_ || !live_)
        return;
    std::lock_guard<std::mutex> lock(mutex_);
    // The carriage return goes back to the first column and the escape erases to the line's end,
    // so a shorter text leaves no remains of a longer one.
    std::fprintf(out_, "\r\x1b[K%s", progress_text(progress).c_str());
    std::fflush(out_);
    progressShown_ = true;
}

void TerminalReport::TestEnded(const TestRecord &) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Needs no quiet check: progress is never shown then, so nothing is written.
    ClearProgress();
}

void TerminalReport::PrintLine(const std::string &line) {
    if (quiet_)
        return;
    std::lock_guard<std::mutex> lock(mutex_);
    ClearProgress();
    std::fprintf(out_, "%s\n", line.c_str());
    std::fflush(out_);
}

// Does not lock, because its callers already hold the non-recursive mutex and a second lock would
// deadlock.
void TerminalReport::ClearProgress() {
    if (!progressShown_)
        return;
    std::fputs("\r\x1b[K", out_);
    progressShown_ = false;
}

}  // namespace quillfen
