// The colours and number text the control-chart layouts share, so that an
// individuals chart and an X-bar / S chart read alike.
#pragma once

#include "tools/chart_picture.h"

#include <cstdio>
#include <string>

namespace quillfen::records::tool::chart_style {

constexpr ChartColour INK{40, 40, 40};
constexpr ChartColour GRID{225, 225, 225};
constexpr ChartColour POINTS{31, 96, 180};
constexpr ChartColour CENTRE{30, 140, 60};
constexpr ChartColour CONTROL{200, 40, 40};
constexpr ChartColour SPEC{230, 140, 0};
constexpr ChartColour FLAGGED{215, 25, 28};

inline std::string number(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

}  // namespace quillfen::records::tool::chart_style
