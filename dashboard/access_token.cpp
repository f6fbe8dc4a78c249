/*
 * Text handling for one shared token: reading it from disk, finding it in request headers and
 * comparing it. The two header readers answer "no match" with an empty string, and a loaded token
 * has at least SHORTEST_TOKEN characters, so comparing such an empty result with a loaded token
 * gives false.
 */
#include "dashboard/access_token.h"

#include <cctype>
#include <fstream>
#include <stdexcept>

namespace quillfen::dashboard {
namespace {

bool token_char(char c) {
    // isalnum is undefined for a negative value, which a plain char above 127 can be, hence the
    // cast.
    return std::isalnum(static_cast<unsigned char>(c)) || std::string_view("-._~+/=").find(c) != std::string_view::npos;
}

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())))
        text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
        text.remove_suffix(1);
    return text;
}

}  // namespace

std::string read_token_file(const std::string &path) {
    std::ifstream file(path);
    std::string line;
    if (!file || !std::getline(file, line))
        throw std::runtime_error("cannot read the token file " + path);
    const std::string token(trimmed(line));
    if (token.size() < SHORTEST_TOKEN)
        throw std::runtime_error("the token in " + path + " is shorter than " +
                                 std::to_string(SHORTEST_TOKEN) + " characters");
    for (char c : token)
        if (!token_char(c))
            throw std::runtime_error("the token in " + path +
                                     " holds a character other than letters, digits and -._~+/=");
    return token;
}

bool same_token(std::string_view given, std::string_view token) {
    unsigned char difference = given.size() == token.size() ? 0 : 1;
    // Runs over the whole of token, with 0 standing in where given is shorter, so a mismatch does
    // not end it early. "abc" against "abcd" starts with difference 1 for the lengths, and bits
    // are only ever added.
    for (size_t i = 0; i < token.size(); ++i)
        difference |= static_cast<unsigned char>(token[i] ^ (i < given.size() ? given[i] : 0));
    return difference == 0;
}

std::string cookie_value(std::string_view header, std::string_view name) {
    while (!header.empty()) {
        const size_t semicolon = header.find(';');
        const std::string_view pair = trimmed(header.substr(0, semicolon));
        header = semicolon == std::string_view::npos ? std::string_view() : header.substr(semicolon + 1);
        // Splits at the first '=', because a token may hold that character too: "a=b=" gives the
        // value "b=".
        const size_t equals = pair.find('=');
        if (equals != std::string_view::npos && pair.substr(0, equals) == name)
            return std::string(pair.substr(equals + 1));
    }
    return "";
}

std::string bearer_token(std::string_view header) {
    constexpr std::string_view scheme = "Bearer ";
    if (header.substr(0, scheme.size()) != scheme)
        return "";
    return std::string(trimmed(header.substr(scheme.size())));
}

std::string session_cookie(const std::string &token) {
    return std::string(SESSION_COOKIE) + "=" + token + "; Path=/; HttpOnly; SameSite=Strict";
}

}  // namespace quillfen::dashboard
