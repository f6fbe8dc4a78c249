// A request's target split into its path and its query parameters, with the
// checks every request passes before anything reads it: a bounded length,
// valid percent-encoding, no control characters, each parameter at most once.
#pragma once

#include <map>
#include <stdexcept>
#include <string>
#include <string_view>

namespace quillfen::dashboard {

// A request the dashboard will not answer; what() is the one-line reason
// the client is told with a 400.
class BadRequest : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The longest target (path and query) answered.
constexpr size_t MAX_TARGET_LENGTH = 2048;

struct RequestTarget {
    std::string path;  // percent-decoded, starts with '/'
    std::map<std::string, std::string> params;
};

// Throws BadRequest for a target longer than MAX_TARGET_LENGTH, one that is
// not a path, broken percent-encoding, decoded text with control characters
// or invalid UTF-8, or a parameter given twice.
RequestTarget parse_target(std::string_view target);

}  // namespace quillfen::dashboard
