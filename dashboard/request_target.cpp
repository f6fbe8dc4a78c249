/*
 * Turns a raw request target into a decoded path and a map of decoded parameters, or throws
 * BadRequest. parse_target cuts at '?', '&' and '=' first and passes each piece to decode
 * afterwards, so an encoded separator stays data: a=1%262 gives a the value 1&2.
 */
#include "dashboard/request_target.h"

#include "records/output_text.h"

namespace quillfen::dashboard {
namespace {

int hex_digit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// plusIsSpace: in the query, as forms encode it.
std::string decode(std::string_view text, bool plusIsSpace) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '%') {
            // Both digits must lie inside the text: "%41" passes with 2 < 3, "%4" at the end fails
            // with 2 < 2. The second digit is read only when the first is valid.
            const int high = i + 2 < text.size() ? hex_digit(text[i + 1]) : -1;
            const int low = high >= 0 ? hex_digit(text[i + 2]) : -1;
            if (low < 0)
                throw BadRequest("broken percent-encoding in the request");
            out += char(high * 16 + low);
            i += 2;
        } else {
            out += plusIsSpace && c == '+' ? ' ' : c;
        }
    }
    // Checked after decoding, so a control character written as %0A is caught too.
    if (!records::label_problem(out).empty())
        throw BadRequest("the request holds control characters or invalid UTF-8");
    return out;
}

}  // namespace

RequestTarget parse_target(std::string_view target) {
    if (target.size() > MAX_TARGET_LENGTH)
        throw BadRequest("the request's target is longer than " +
                         std::to_string(MAX_TARGET_LENGTH) + " characters");
    if (target.empty() || target.front() != '/')
        throw BadRequest("the request's target is no path");
    RequestTarget out;
    const size_t question = target.find('?');
    out.path = decode(target.substr(0, question), false);
    if (question == std::string_view::npos)
        return out;
    std::string_view query = target.substr(question + 1);
    while (!query.empty()) {
        const size_t amp = query.find('&');
        const std::string_view pair = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
        // Empty pairs, as in a=1&&b=2, are skipped.
        if (pair.empty())
            continue;
        const size_t equals = pair.find('=');
        const std::string name = decode(pair.substr(0, equals), true);
        // A name without '=' is kept with an empty value.
        const std::string value =
            equals == std::string_view::npos ? "" : decode(pair.substr(equals + 1), true);
        // Names are compared decoded, so a=1&%61=2 counts as a given twice.
        if (!out.params.emplace(name, value).second)
            throw BadRequest("parameter \"" + name + "\" given twice");
    }
    return out;
}

}  // namespace quillfen::dashboard
