/*
 * Checks, escapes, measures and quotes text that may hold arbitrary bytes. Nearly everything rests
 * on decode_utf8, which for_each_character calls to split text into characters, handing over each
 * undecodable byte singly as INVALID_BYTE. The functions then differ in what they do with each
 * character: reject it, replace it, escape it or count its columns. display_width does not escape
 * anything, so text for a terminal goes through printable first and is cut or padded afterwards.
 */
#include "records/output_text.h"

#include <cstdio>

namespace quillfen::records {
namespace {

// Bytes after the first in a UTF-8 sequence have the form 10xxxxxx.
bool continuation(unsigned char byte) {
    return (byte & 0xc0) == 0x80;
}

// East Asian wide and full-width blocks (Unicode's EastAsianWidth W and F),
// the ones a station's texts and labels meet: CJK, kana, Hangul, full-width
// forms, and the emoji planes.
bool wide(char32_t c) {
    return (c >= 0x1100 && c <= 0x115f) || (c >= 0x2e80 && c <= 0x303e) ||
           (c >= 0x3041 && c <= 0x33ff) || (c >= 0x3400 && c <= 0x4dbf) ||
           (c >= 0x4e00 && c <= 0x9fff) || (c >= 0xa000 && c <= 0xa4cf) ||
           (c >= 0xac00 && c <= 0xd7a3) || (c >= 0xf900 && c <= 0xfaff) ||
           (c >= 0xfe30 && c <= 0xfe4f) || (c >= 0xff00 && c <= 0xff60) ||
           (c >= 0xffe0 && c <= 0xffe6) || (c >= 0x1f300 && c <= 0x1f64f) ||
           (c >= 0x1f900 && c <= 0x1f9ff) || (c >= 0x20000 && c <= 0x3fffd);
}

// Combining marks, zero-width spaces and joiners, variation selectors.
bool zero_width(char32_t c) {
    return (c >= 0x0300 && c <= 0x036f) || (c >= 0x200b && c <= 0x200f) ||
           (c >= 0x20d0 && c <= 0x20ff) || (c >= 0xfe00 && c <= 0xfe0f) || c == 0xfeff;
}

// An invalid byte is shown as U+FFFD, one column.
int char_width(char32_t c) {
    return c == INVALID_BYTE ? 1 : zero_width(c) ? 0 : wide(c) ? 2 : 1;
}

}  // namespace

const char *const REPLACEMENT_CHARACTER = "\xef\xbf\xbd";

bool is_control(char32_t c) {
    // The upper range ends before 0xa0, the no-break space. INVALID_BYTE is not a control
    // character here, so callers test for it separately.
    return c < 0x20 || (c >= 0x7f && c < 0xa0);
}

// The position must lie inside text, as the lead byte is read unchecked. The lead byte gives the
// length and the top bits, and each continuation byte adds six more: E2 82 AC starts as 0x2,
// becomes 0x82, then 0x20AC. On failure *c is left unset.
size_t decode_utf8(std::string_view text, size_t at, char32_t *c) {
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[at + i]); };
    const unsigned char lead = byte(0);
    if (lead < 0x80) {
        *c = lead;
        return 1;
    }
    size_t length;
    char32_t value, least;
    // least is the smallest character that needs this length; anything below it is an overlong
    // form.
    if ((lead & 0xe0) == 0xc0) {
        length = 2, value = lead & 0x1f, least = 0x80;
    } else if ((lead & 0xf0) == 0xe0) {
        length = 3, value = lead & 0x0f, least = 0x800;
    } else if ((lead & 0xf8) == 0xf0) {
        length = 4, value = lead & 0x07, least = 0x10000;
    } else {
        return 0;
    }
    // A sequence cut off by the end of text is refused before its missing bytes are read.
    if (at + length > text.size())
        return 0;
    for (size_t i = 1; i < length; ++i) {
        if (!continuation(byte(i)))
            return 0;
        value = (value << 6) | (byte(i) & 0x3f);
    }
    // Bit patterns alone let some bad sequences through: C0 AF decodes to 0x2F, below least, and
    // F5 80 80 80 to 0x140000, past the last character.
    if (value < least || value > 0x10ffff || (value >= 0xd800 && value <= 0xdfff))
        return 0;
    *c = value;
    return length;
}

std::string label_problem(std::string_view label) {
    std::string why;
    for_each_character(label, [&](char32_t c, std::string_view bytes) {
        // The visitor cannot end the loop, so once a problem is noted the remaining characters are
        // passed over and the first one is reported.
        if (!why.empty() || (c != INVALID_BYTE && !is_control(c)))
            return;
        // bytes is a view into label, so the pointer difference is its offset; positions count
        // from 1, which puts the tab in "ab\tc" at byte 3.
        const size_t at = size_t(bytes.data() - label.data()) + 1;
        char text[96];
        if (c == INVALID_BYTE)
            std::snprintf(text, sizeof text,
                          "the label is not valid UTF-8 (byte 0x%02x at byte %zu)",
                          static_cast<unsigned char>(bytes[0]), at);
        else
            std::snprintf(text, sizeof text,
                          "the label holds a control character (U+%04X at byte %zu)", unsigned(c),
                          at);
        why = text;
    });
    return why;
}

std::string valid_utf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for_each_character(text, [&](char32_t c, std::string_view bytes) {
        out += c == INVALID_BYTE ? std::string_view(REPLACEMENT_CHARACTER) : bytes;
    });
    return out;
}

std::string printable(std::string_view text, bool keepLineBreaks) {
    std::string out;
    out.reserve(text.size());
    for_each_character(text, [&](char32_t c, std::string_view bytes) {
        const size_t next = size_t(bytes.data() - text.data()) + bytes.size();
        // A carriage return counts as a line break only right before a newline; alone it could
        // move the cursor back over text already shown, so it is escaped even with keepLineBreaks.
        const bool lineBreak = c == '\n' || (c == '\r' && next < text.size() && text[next] == '\n');
        if (c == INVALID_BYTE) {
            out += REPLACEMENT_CHARACTER;
        } else if (!is_control(c) || (keepLineBreaks && lineBreak)) {
            out += bytes;
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else {
            char escaped[16];
            // Control characters end at 0x9f, so two hex digits are enough.
            std::snprintf(escaped, sizeof escaped, "\\x%02x", unsigned(c));
            out += escaped;
        }
    });
    return out;
}

int display_width(std::string_view text) {
    int width = 0;
    for_each_character(text, [&](char32_t c, std::string_view) { width += char_width(c); });
    return width;
}

std::string cut_to_width(std::string_view text, int width) {
    if (display_width(text) <= width)
        return std::string(text);
    if (width <= 0)
        return "";
    const int room = width - 1;  // the ellipsis takes one column
    std::string out;
    int used = 0;
    bool full = false;
    for_each_character(text, [&](char32_t c, std::string_view bytes) {
        // Once a character does not fit, full stays set, or a narrower one further on would be
        // appended after the gap. At width 4 the room is 3: of three wide characters the first
        // fits, the second would reach 4, and the result is 3 columns with the ellipsis.
        full = full || used + char_width(c) > room;
        if (full)
            return;
        out += bytes;
        used += char_width(c);
    });
    return out + "\xe2\x80\xa6";
}

std::string pad_to_width(std::string_view text, int width, bool alignRight) {
    // Text that is already too wide comes back whole; use cut_to_width first where the column must
    // hold.
    const int missing = width - display_width(text);
    if (missing <= 0)
        return std::string(text);
    const std::string spaces(size_t(missing), ' ');
    return alignRight ? spaces + std::string(text) : std::string(text) + spaces;
}

std::string json_string(std::string_view text) {
    std::string out = "\"";
    // Going byte by byte is enough: in valid UTF-8 the bytes of a longer sequence are all 0x80 or
    // above, so none can be mistaken for a quote or a backslash.
    for (unsigned char c : valid_utf8(text)) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20 || c == 0x7f) {
                char escaped[8];
                std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
                out += escaped;
            } else {
                out += char(c);
            }
        }
    }
    return out + "\"";
}

}  // namespace quillfen::records
