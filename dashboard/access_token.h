// The access token a dashboard listening beyond loopback asks for. The page
// sends it once (Authorization: Bearer) to /api/session and from then on
// carries it in an HttpOnly, SameSite=Strict cookie that scripts cannot read.
#pragma once

#include <string>
#include <string_view>

namespace quillfen::dashboard {

constexpr const char *SESSION_COOKIE = "quillfen_token";
constexpr size_t SHORTEST_TOKEN = 16;

// The token in the file's first line (surrounding white space dropped).
// Throws std::runtime_error (one line) when the file cannot be read, or the
// token is shorter than SHORTEST_TOKEN or holds anything but letters,
// digits and "-._~+/=" (what a cookie carries as it is).
std::string read_token_file(const std::string &path);

// Compares in time that does not depend on where the texts differ.
bool same_token(std::string_view given, std::string_view token);

// The value of cookie `name` in a Cookie header; "" when it has none.
std::string cookie_value(std::string_view header, std::string_view name);

// The token of an "Authorization: Bearer TOKEN" header; "" for another form.
std::string bearer_token(std::string_view header);

// The Set-Cookie header's value that keeps token for the session.
std::string session_cookie(const std::string &token);

}  // namespace quillfen::dashboard
