/*
 * Turns an individuals chart's numbers into positioned lines, dots and texts, and turns such
 * shapes into SVG text. The layout first fixes the y range, then places values and run indices
 * through two small mapping functions. Within each shape list the order of pushes is the drawing
 * order, so grid lines go in before the limits and points that cross them. The SVG writer emits
 * lines, then dots, then texts, which keeps dots over lines and words over both.
 */
#include "tools/chart_picture.h"

#include "analysis/control_charts.h"
#include "tools/chart_style.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace quillfen::records::tool {

using namespace chart_style;

// Takes the largest of 1, 2, 5 or 10 times a power of ten that is not above the raw step, so
// rounding adds ticks instead of losing them. For 0 to 100 and a count of 6, raw is 16.7 and power
// 10; 20 is too big, so the step is 10 and eleven ticks come back. An empty, reversed or NaN range
// gives the single tick low.
std::vector<double> axis_ticks(double low, double high, int count) {
    if (!(high > low)) return {low};
    const double raw = (high - low) / std::max(1, count);
    const double power = std::pow(10.0, std::floor(std::log10(raw)));
    double step = power;
    for (double m : {1.0, 2.0, 5.0, 10.0})
        if (m * power <= raw) step = m * power;
    std::vector<double> ticks;
    // Repeated adding gathers rounding error: the small allowance keeps a last tick that lands
    // just past high, and a sum that should be zero is stored as 0 so that its label reads "0".
    for (double t = std::ceil(low / step) * step; t <= high + step * 1e-9; t += step)
        ticks.push_back(std::fabs(t) < step * 1e-9 ? 0 : t);
    return ticks;
}

ChartShapes lay_out_chart(const ChartInput &in, int width, int height) {
    ChartShapes s;
    s.width = width;
    s.height = height;
    const double left = 90, right = width - 30, top = 56, bottom = height - 110;

    // The y range; a spec limit off it is said in the legend.
    const analysis::ChartScale scale =
        analysis::chart_scale(in.values, in.centre, in.lower, in.upper, in.specLower, in.specUpper);
    double low = scale.low, high = scale.high;
    const bool showSpecLower = scale.specLowerShown, showSpecUpper = scale.specUpperShown;
    // The fixed 0.5 keeps the range open when all values and limits coincide, since ypos divides
    // by high - low. A scale of 10 to 20 becomes 8.9 to 21.1.
    const double pad = (high - low) * 0.06 + 0.5;
    low -= pad;
    high += pad;
    auto ypos = [&](double v) { return bottom - (v - low) / (high - low) * (bottom - top); };
    const size_t n = in.values.size();
    // A lone point goes in the middle, which also avoids dividing by n - 1 = 0. With five points
    // at width 1200 the second sits at 90 + 1/4 * 1080 = 360.
    auto xpos = [&](size_t i) { return n <= 1 ? (left + right) / 2 : left + double(i) / double(n - 1) * (right - left); };

    s.texts.push_back({width / 2.0, 30, in.title, INK, 18, 1});
    for (double t : axis_ticks(low, high, 6)) {
        s.lines.push_back({left, ypos(t), right, ypos(t), GRID, 1, false});
        s.texts.push_back({left - 8, ypos(t) + 4, number(t), INK, 12, 2});
    }
    for (double t : axis_ticks(1, double(std::max<size_t>(n, 1)), 10)) {
        const double x = xpos(size_t(t) - 1);
        s.lines.push_back({x, bottom, x, bottom + 5, INK, 1, false});
        s.texts.push_back({x, bottom + 19, number(t), INK, 12, 1});
    }
    s.lines.push_back({left, top, left, bottom, INK, 1, false});
    s.lines.push_back({left, bottom, right, bottom, INK, 1, false});
    s.texts.push_back({(left + right) / 2, bottom + 38, "run, in time order (" + in.firstTime + " to " + in.lastTime + ")", INK, 13, 1});
    s.texts.push_back({left, top - 12, in.yLabel, INK, 13, 0});

    s.lines.push_back({left, ypos(in.centre), right, ypos(in.centre), CENTRE, 1.5, false});
    s.lines.push_back({left, ypos(in.upper), right, ypos(in.upper), CONTROL, 1.5, true});
    s.lines.push_back({left, ypos(in.lower), right, ypos(in.lower), CONTROL, 1.5, true});
    s.texts.push_back({right, ypos(in.upper) - 5, "UCL " + number(std::round(in.upper * 10) / 10), CONTROL, 12, 2});
    s.texts.push_back({right, ypos(in.lower) + 15, "LCL " + number(std::round(in.lower * 10) / 10), CONTROL, 12, 2});
    s.texts.push_back({left + 6, ypos(in.centre) - 5, "centre " + number(std::round(in.centre * 10) / 10), CENTRE, 12, 0});
    // ypos does not clamp, so a limit off the scale has to be left out here or it could be drawn
    // outside the frame.
    if (showSpecLower) s.lines.push_back({left, ypos(in.specLower), right, ypos(in.specLower), SPEC, 2, false});
    if (showSpecUpper) s.lines.push_back({left, ypos(in.specUpper), right, ypos(in.specUpper), SPEC, 2, false});

    for (size_t i = 1; i < n; ++i)
        s.lines.push_back({xpos(i - 1), ypos(in.values[i - 1]), xpos(i), ypos(in.values[i]), POINTS, 1, false});
    const double radius = n > 400 ? 1.5 : 3;
    for (size_t i = 0; i < n; ++i) s.dots.push_back({xpos(i), ypos(in.values[i]), radius, POINTS});
    // Pushed after the plain dots so that the larger mark covers the one at the same place; an
    // index past the values is ignored.
    for (size_t i : in.flagged)
        if (i < n) s.dots.push_back({xpos(i), ypos(in.values[i]), radius + 2.5, FLAGGED});

    // The legend, in one row under the axis text.
    double x = left;
    const double y = height - 36;
    // Each key moves the shared x on by its room, which has to cover the 30 pixels before the text
    // as well as the text. The five keys start at 90, 240, 330, 530 and 850.
    auto key = [&](ChartColour colour, bool dashed, bool dot, const std::string &text, double room) {
        if (dot)
            s.dots.push_back({x + 12, y - 4, 5, colour});
        else
            s.lines.push_back({x, y - 4, x + 24, y - 4, colour, 2, dashed});
        s.texts.push_back({x + 30, y, text, INK, 12, 0});
        x += room;
    };
    key(POINTS, false, false, in.yLabel, 150);
    key(CENTRE, false, false, "centre", 90);
    key(CONTROL, true, false, "control limits (3 sigma)", 200);
    std::string spec = "spec limits " + number(in.specLower) + ".." + number(in.specUpper);
    if (!showSpecLower || !showSpecUpper) spec += " (" + std::string(!showSpecLower && !showSpecUpper ? "both" : !showSpecLower ? "lower" : "upper") + " off scale)";
    key(SPEC, false, false, spec, 320);
    key(FLAGGED, false, true, in.rulesText.empty() ? "no run-rule violations" : in.rulesText, 0);
    return s;
}

std::string chart_svg(const ChartShapes &s) {
    auto colour = [](ChartColour c) {
        char text[16];
        std::snprintf(text, sizeof text, "#%02x%02x%02x", c.r, c.g, c.b);
        return std::string(text);
    };
    char buffer[512];
    std::string svg;
    std::snprintf(buffer, sizeof buffer,
                  "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%d\" height=\"%d\" viewBox=\"0 0 %d %d\" "
                  "font-family=\"Liberation Sans, Arial, sans-serif\">\n<rect width=\"100%%\" height=\"100%%\" fill=\"#ffffff\"/>\n",
                  s.width, s.height, s.width, s.height);
    svg += buffer;
    for (const auto &l : s.lines) {
        std::snprintf(buffer, sizeof buffer,
                      "<line x1=\"%.2f\" y1=\"%.2f\" x2=\"%.2f\" y2=\"%.2f\" stroke=\"%s\" stroke-width=\"%g\"%s/>\n",
                      l.x1, l.y1, l.x2, l.y2, colour(l.colour).c_str(), l.width,
                      l.dashed ? " stroke-dasharray=\"6 4\"" : "");
        svg += buffer;
    }
    for (const auto &d : s.dots) {
        std::snprintf(buffer, sizeof buffer, "<circle cx=\"%.2f\" cy=\"%.2f\" r=\"%g\" fill=\"%s\"/>\n", d.x, d.y,
                      d.radius, colour(d.colour).c_str());
        svg += buffer;
    }
    static const char *const anchors[] = {"start", "middle", "end"};
    for (const auto &t : s.texts) {
        // XML's own escapes; control characters have no place in a picture.
        std::string text;
        // The unsigned cast lets the bytes of UTF-8 letters through; as negative chars they would
        // compare below 0x20 and be dropped.
        for (char c : t.text) {
            if (c == '<') text += "&lt;";
            else if (c == '>') text += "&gt;";
            else if (c == '&') text += "&amp;";
            else if (static_cast<unsigned char>(c) >= 0x20 || c == '\t') text += c;
        }
        // The words are joined on outside the buffer, so a long title is not cut at 512 bytes.
        // Clamping align keeps the index within anchors.
        std::snprintf(buffer, sizeof buffer, "<text x=\"%.2f\" y=\"%.2f\" font-size=\"%d\" fill=\"%s\" text-anchor=\"%s\">",
                      t.x, t.y, t.size, colour(t.colour).c_str(), anchors[std::clamp(t.align, 0, 2)]);
        svg += buffer + text + "</text>\n";
    }
    return svg + "</svg>\n";
}

}  // namespace quillfen::records::tool
