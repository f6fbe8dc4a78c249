// The days of the benchmarks' synthetic year (2024), as the records write them.
#pragma once

#include <cstdio>
#include <ctime>
#include <string>

namespace quillfen::records {

// "2024-MM-DD" of the year's day (0 = 1 January).
inline std::string day_of_year(int day) {
    std::tm t{};
    t.tm_year = 2024 - 1900;
    t.tm_mday = 1 + day;
    const std::time_t at = timegm(&t);
    gmtime_r(&at, &t);
    char text[48];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday);
    return text;
}

}  // namespace quillfen::records
