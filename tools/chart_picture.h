// A control chart as a picture: laid out as plain shapes (lines, dots,
// texts) by a pure function, then written as SVG text or, through Qt, as
// PNG, so both files show the same chart.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quillfen::records::tool {

struct ChartColour {
    uint8_t r, g, b;
};

struct ChartShapes {
    struct Line {
        double x1, y1, x2, y2;
        ChartColour colour;
        double width;
        bool dashed;
    };
    struct Dot {
        double x, y, radius;
        ChartColour colour;
    };
    struct Text {
        double x, y;  // the baseline's start, middle or end (align)
        std::string text;
        ChartColour colour;
        int size;   // pixels
        int align;  // 0 start, 1 middle, 2 end
    };
    int width = 0;
    int height = 0;
    std::vector<Line> lines;
    std::vector<Dot> dots;
    std::vector<Text> texts;
};

// What an individuals chart shows.
struct ChartInput {
    std::string title;
    std::string yLabel;
    std::vector<double> values;  // in time order
    double centre = 0;
    double lower = 0;  // control limits
    double upper = 0;
    double specLower = 0;  // the characteristic's limits
    double specUpper = 0;
    std::vector<size_t> flagged;  // points a run rule marks
    std::string rulesText;        // e.g. "Nelson rules: n1 x2, n2 x1"
    std::string firstTime, lastTime;  // of the first and last point, shown under the axis
};

// Steps of 1, 2 or 5 times a power of ten, at least `count` of them over
// [low, high] where possible; the tick values within it.
std::vector<double> axis_ticks(double low, double high, int count);

ChartShapes lay_out_chart(const ChartInput &input, int width = 1200, int height = 640);

// A value with its own centre and control limits (subgroups of different
// sizes have their own).
struct LimitedPoint {
    double value = 0;
    double centre = 0;
    double lower = 0;
    double upper = 0;
};

// What an X-bar / S chart shows: the subgroups' means above, their standard
// deviations below, one point per day.
struct XbarSInput {
    std::string title;
    std::vector<std::string> days;  // "YYYY-MM-DD" of each point, in order
    std::vector<LimitedPoint> means;
    std::vector<LimitedPoint> deviations;
    double specLower = 0;  // the characteristic's limits, drawn on the means
    double specUpper = 0;
    std::vector<size_t> flagged;  // means a run rule marks
    std::string rulesText;
};

ChartShapes lay_out_xbar_s_chart(const XbarSInput &input, int width = 1200, int height = 820);

std::string chart_svg(const ChartShapes &shapes);

// Needs a QGuiApplication. Throws std::runtime_error when the file cannot be written.
void write_chart_png(const ChartShapes &shapes, const std::string &file);

}  // namespace quillfen::records::tool
