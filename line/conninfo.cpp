#include "line/conninfo.h"

#include <libpq-fe.h>

#include <cctype>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quillfen::line {
namespace {

constexpr const char *UNREADABLE = "(connection words libpq cannot read)";
constexpr const char *MASK = "***";

bool is_secret(const std::string &key) {
    return key == "password" || key == "sslpassword";
}

bool is_url(const std::string &text) {
    return text.rfind("postgresql://", 0) == 0 || text.rfind("postgres://", 0) == 0;
}

// The options libpq reads in text, in libpq's order, those given only.
using Options = std::vector<std::pair<std::string, std::string>>;

std::optional<Options> parsed(const std::string &text) {
    char *error = nullptr;
    PQconninfoOption *options = PQconninfoParse(text.c_str(), &error);
    PQfreemem(error);
    if (options == nullptr)
        return std::nullopt;
    Options given;
    for (const PQconninfoOption *o = options; o->keyword != nullptr; ++o)
        if (o->val != nullptr)
            given.emplace_back(o->keyword, o->val);
    PQconninfoFree(options);
    return given;
}

Options without_secret_options(Options options) {
    Options kept;
    for (auto &option : options)
        if (!is_secret(option.first))
            kept.push_back(std::move(option));
    return kept;
}

// Every keyword libpq knows ("host", "dbname", ...).
bool is_keyword(const std::string &word) {
    PQconninfoOption *options = PQconninfoParse("", nullptr);
    bool known = false;
    for (const PQconninfoOption *o = options; o != nullptr && o->keyword != nullptr; ++o)
        known = known || word == o->keyword;
    PQconninfoFree(options);
    return known;
}

std::string percent_decoded(const std::string &text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && std::isxdigit((unsigned char)text[i + 1]) &&
            std::isxdigit((unsigned char)text[i + 2])) {
            out += char(std::stoi(text.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// The URL without its user part's password and without password and
// sslpassword parameters, found where libpq looks for them: the user part
// ends at the first "@" before any "/", its password follows its first ":";
// the parameters follow the first "?" after it, split at "&", their keys
// percent-decoded. *secrets gets what was left out, as written.
std::string url_without_secrets(const std::string &url, std::vector<std::string> *secrets) {
    const size_t authority = url.find("://") + 3;
    std::string out = url.substr(0, authority);
    size_t rest = authority;
    const size_t at = url.find_first_of("@/", authority);
    if (at != std::string::npos && url[at] == '@') {
        const size_t colon = url.find(':', authority);
        const size_t userEnd = colon < at ? colon : at;
        if (colon < at)
            secrets->push_back(url.substr(colon + 1, at - colon - 1));
        out += url.substr(authority, userEnd - authority);
        rest = at;
    }
    const size_t query = url.find('?', rest);
    out += url.substr(rest, query == std::string::npos ? std::string::npos : query - rest);
    if (query == std::string::npos)
        return out;
    std::string kept;
    for (size_t start = query + 1; start <= url.size();) {
        size_t end = url.find('&', start);
        if (end == std::string::npos)
            end = url.size();
        const std::string parameter = url.substr(start, end - start);
        const size_t equals = parameter.find('=');
        if (is_secret(percent_decoded(parameter.substr(0, equals))))
            secrets->push_back(equals == std::string::npos ? "" : parameter.substr(equals + 1));
        else
            kept += (kept.empty() ? "" : "&") + parameter;
        start = end + 1;
    }
    return kept.empty() ? out : out + "?" + kept;
}

// Options as key=value words libpq reads back: a value that is empty or
// holds a space, a quote or a backslash is quoted.
std::string keyword_words(const Options &options) {
    std::string words;
    for (const auto &[key, value] : options) {
        bool quote = value.empty();
        std::string escaped;
        for (char c : value) {
            quote = quote || std::isspace((unsigned char)c) || c == '\'' || c == '\\';
            if (c == '\'' || c == '\\')
                escaped += '\\';
            escaped += c;
        }
        words += (words.empty() ? "" : " ") + key + "=" + (quote ? "'" + escaped + "'" : escaped);
    }
    return words;
}

void replace_all(std::string &text, const std::string &what, const std::string &with) {
    if (what.empty())
        return;
    for (size_t at = text.find(what); at != std::string::npos;
         at = text.find(what, at + with.size()))
        text.replace(at, what.size(), with);
}

// True when word stands in text as a key: followed by "=" (spaces between allowed).
bool stands_as_key(const std::string &text, const std::string &word) {
    for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) {
        size_t next = at + word.size();
        while (next < text.size() && text[next] == ' ')
            ++next;
        if (next < text.size() && text[next] == '=')
            return true;
    }
    return false;
}

}  // namespace

bool is_connection_text(const std::string &text) {
    if (is_url(text))
        return true;
    if (const std::optional<Options> options = parsed(text))
        return !options->empty();
    // Words libpq cannot read that still begin as key=value words.
    const size_t equals = text.find('=');
    if (equals == std::string::npos)
        return false;
    const size_t start = text.find_first_not_of(' ');
    const size_t end = text.find_last_not_of(' ', equals - 1);
    return start < equals && is_keyword(text.substr(start, end + 1 - start));
}

std::string without_password(const std::string &conninfo) {
    const std::optional<Options> given = parsed(conninfo);
    if (is_url(conninfo)) {
        std::vector<std::string> secrets;
        const std::string shown = url_without_secrets(conninfo, &secrets);
        // libpq must read the shown URL as the given one less its secrets;
        // should it not, the words libpq read are shown instead.
        if (!given || parsed(shown) == without_secret_options(*given))
            return shown;
    }
    return given ? keyword_words(without_secret_options(*given)) : UNREADABLE;
}

std::string without_secrets(const std::string &message, const std::string &conninfo) {
    const std::string shown = without_password(conninfo);
    std::string out = message;
    replace_all(out, conninfo, shown);

    std::vector<std::string> secrets;
    if (is_url(conninfo))
        url_without_secrets(conninfo, &secrets);
    const std::optional<Options> given = parsed(conninfo);
    if (given) {
        for (const auto &[key, value] : *given)
            if (is_secret(key))
                secrets.push_back(value);
    } else {
        // A quoted piece of the text that is not one character, the shown
        // text, a keyword or a key may be anything, a password too.
        for (size_t open = out.find('"'); open != std::string::npos;
             open = out.find('"', open + 1)) {
            const size_t close = out.find('"', open + 1);
            if (close == std::string::npos)
                break;
            const std::string quoted = out.substr(open + 1, close - open - 1);
            if (quoted.size() > 1 && quoted != shown &&
                conninfo.find(quoted) != std::string::npos && !is_keyword(quoted) &&
                !stands_as_key(conninfo, quoted)) {
                out.replace(open + 1, quoted.size(), MASK);
                open += 1 + std::char_traits<char>::length(MASK);
            } else {
                open = close;
            }
        }
    }
    for (const std::string &secret : secrets)
        if (!secret.empty() && shown.find(secret) == std::string::npos)
            replace_all(out, secret, MASK);
    return out;
}

}  // namespace quillfen::line
