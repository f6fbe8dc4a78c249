// Stored text made fit for where it is shown. A store may hold anything (a
// label typed before labels were checked, a file another program wrote), so
// every output passes its stored text through here: a terminal never receives
// control codes from a record, and exports are always valid UTF-8.
#pragma once

#include <string>
#include <string_view>

namespace quillfen::records {

// Why text cannot be a board label, in one line; "" when it can. A label is
// printable UTF-8: no invalid byte sequence and no control character (C0,
// DEL or C1), so it never breaks a line of output or reaches a terminal as
// an escape.
std::string label_problem(std::string_view label);

// Is c a control character (Unicode category Cc: C0, DEL, C1)?
bool is_control(char32_t c);

// Decodes the UTF-8 sequence at text[at]: its length, with *c the character;
// 0 when the bytes there are no valid sequence (a stray or missing
// continuation byte, an overlong form, a surrogate, beyond U+10FFFF).
size_t decode_utf8(std::string_view text, size_t at, char32_t *c);

// Stands for a byte that starts no valid sequence in for_each_character.
constexpr char32_t INVALID_BYTE = 0xffffffff;

// Calls visit(c, bytes) for each character of text in order, bytes being
// its encoding; a byte that starts no valid sequence comes alone, as
// INVALID_BYTE.
template <typename Visit>
void for_each_character(std::string_view text, Visit visit) {
    for (size_t at = 0; at < text.size();) {
        char32_t c;
        size_t length = decode_utf8(text, at, &c);
        if (length == 0) {
            c = INVALID_BYTE;
            length = 1;
        }
        visit(c, text.substr(at, length));
        at += length;
    }
}

// U+FFFD, which stands for what cannot be shown.
extern const char *const REPLACEMENT_CHARACTER;

// text with each byte that starts no valid sequence replaced by U+FFFD.
std::string valid_utf8(std::string_view text);

// text for one line of a terminal or a table cell: invalid bytes as U+FFFD,
// control characters escaped as Python writes them ("\n", "\r", "\t",
// otherwise "\x1b"). keepLineBreaks: "\n" and "\r\n" stay (a report's lines).
std::string printable(std::string_view text, bool keepLineBreaks = false);

// Columns text takes on a terminal: 2 for East Asian wide and full-width
// characters, 0 for combining marks, 1 for the rest. For printable text.
int display_width(std::string_view text);

// text cut to at most width columns, with "…" at the end when it was cut.
std::string cut_to_width(std::string_view text, int width);

// text padded with spaces to width columns (on the right, or on the left
// when alignRight).
std::string pad_to_width(std::string_view text, int width, bool alignRight = false);

// text as a JSON string with its quotes: valid UTF-8 (invalid bytes as
// U+FFFD), every control character escaped.
std::string json_string(std::string_view text);

}  // namespace quillfen::records
