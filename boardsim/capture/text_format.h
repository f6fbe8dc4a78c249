// printf-style formatting into a std::string, for the capture reader's and
// decoder's one-line messages (a line is cut at 511 bytes).
#pragma once

#include <cstdarg>
#include <cstdio>
#include <string>

namespace boardsim {

inline std::string format_text(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
inline std::string format_text(const char *fmt, ...) {
    char buffer[512];
    va_list args;
    va_start(args, fmt);
    vsnprintf(buffer, sizeof buffer, fmt, args);
    va_end(args);
    return buffer;
}

}  // namespace boardsim
