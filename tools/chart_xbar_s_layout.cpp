/*
 * Lays out two stacked panels, the daily means above and the daily standard deviations below, as
 * the shapes that the SVG and PNG writers take. The value ranges are settled first, because a
 * panel's mapping from values to pixels depends on them. Both panels then go through the same
 * helpers for frame, limit steps, points and limit names, and the run-rule marks, day labels and
 * legend follow. Both take their day count from the means, so a day has the same x in each.
 */
#include "tools/chart_picture.h"

#include "analysis/control_charts.h"
#include "tools/chart_style.h"

#include <algorithm>
#include <cmath>

namespace quillfen::records::tool {

using namespace chart_style;

namespace {

// One of the two stacked charts: its box and the values it spans. Points sit
// in the middle of equal bands, one per day, so that limits that change with
// a day's number of runs step at the bands' edges.
struct Panel {
    // The box is in pixels, with top less than bottom; low and high are in the chart's own unit
    // and must differ, since Y divides by their difference.
    double left, right, top, bottom;
    double low, high;
    size_t count;

    double Y(double v) const { return bottom - (v - low) / (high - low) * (bottom - top); }
    // An empty chart counts as one band, which avoids a division by zero. Ten days between 90 and
    // 1170 give bands of 108, so the first point sits at 90 + 54 = 144.
    double Band() const { return (right - left) / double(std::max<size_t>(count, 1)); }
    double X(size_t i) const { return left + (double(i) + 0.5) * Band(); }
};

void draw_frame(ChartShapes &s, const Panel &p, const std::string &label) {
    for (double t : axis_ticks(p.low, p.high, 5)) {
        s.lines.push_back({p.left, p.Y(t), p.right, p.Y(t), GRID, 1, false});
        s.texts.push_back({p.left - 8, p.Y(t) + 4, number(t), INK, 12, 2});
    }
    s.lines.push_back({p.left, p.top, p.left, p.bottom, INK, 1, false});
    s.lines.push_back({p.left, p.bottom, p.right, p.bottom, INK, 1, false});
    s.texts.push_back({p.left, p.top - 10, label, INK, 13, 0});
}

// A limit that may change from day to day, as steps.
template <typename Field>
void draw_steps(ChartShapes &s, const Panel &p, const std::vector<LimitedPoint> &points,
                Field field, ChartColour colour, bool dashed) {
    // Each day's level runs the full width of its band, and a riser at the band's left edge joins
    // it to the day before when the two differ. The riser is solid even for a dashed limit, as a
    // short one could fall into a gap between dashes.
    const double band = p.Band();
    for (size_t i = 0; i < points.size(); ++i) {
        const double x0 = p.left + double(i) * band, y = p.Y(field(points[i]));
        s.lines.push_back({x0, y, x0 + band, y, colour, 1.5, dashed});
        if (i > 0 && field(points[i - 1]) != field(points[i]))
            s.lines.push_back({x0, p.Y(field(points[i - 1])), x0, y, colour, 1.5, false});
    }
}

// Joins the band centres in order, then adds the dots. Past 120 points the dots shrink so that
// they crowd each other less.
void draw_points(ChartShapes &s, const Panel &p, const std::vector<LimitedPoint> &points) {
    for (size_t i = 1; i < points.size(); ++i)
        s.lines.push_back(
            {p.X(i - 1), p.Y(points[i - 1].value), p.X(i), p.Y(points[i].value), POINTS, 1, false});
    const double radius = points.size() > 120 ? 2 : 3;
    for (size_t i = 0; i < points.size(); ++i)
        s.dots.push_back({p.X(i), p.Y(points[i].value), radius, POINTS});
}

// The limits of the last day, named at the right end clear of the steps
// above and below them.
void name_limits(ChartShapes &s, const Panel &p, const std::vector<LimitedPoint> &points) {
    auto rounded = [](double v) { return number(std::round(v * 10) / 10); };
    const LimitedPoint &last = points.back();
    double highest = last.upper, lowest = last.lower;
    for (const LimitedPoint &q : points) {
        highest = std::max(highest, q.upper);
        lowest = std::min(lowest, q.lower);
    }
    s.texts.push_back({p.right, p.Y(highest) - 5, "UCL " + rounded(last.upper), CONTROL, 12, 2});
    // A lower limit of 0, usual for the deviations of small subgroups, lies on that panel's bottom
    // axis and gets no name; nor does a negative one.
    if (last.lower > 0)
        s.texts.push_back(
            {p.right, p.Y(lowest) + 15, "LCL " + rounded(last.lower), CONTROL, 12, 2});
    s.texts.push_back(
        {p.left + 6, p.Y(last.centre) - 5, "centre " + rounded(last.centre), CENTRE, 12, 0});
}

// Widens the range already in *low and *high and does not reset it, so the caller's starting
// values count as part of the span. With no points they stay as they were.
void span_of(const std::vector<LimitedPoint> &points, double *low, double *high) {
    for (const LimitedPoint &q : points) {
        *low = std::min({*low, q.value, q.lower, q.centre});
        *high = std::max({*high, q.value, q.upper, q.centre});
    }
}

}  // namespace

ChartShapes lay_out_xbar_s_chart(const XbarSInput &in, int width, int height) {
    ChartShapes s;
    s.width = width;
    s.height = height;
    const size_t n = in.means.size();
    const double left = 90, right = width - 30;
    s.texts.push_back({width / 2.0, 30, in.title, INK, 18, 1});

    // The means' range holds the points and limits; a spec limit off it is
    // said in the legend.
    double low = in.means.empty() ? 0 : in.means.front().value, high = low;
    span_of(in.means, &low, &high);
    const analysis::ChartScale scale =
        analysis::chart_scale_with_spec(low, high, in.specLower, in.specUpper);
    low = scale.low;
    high = scale.high;
    const bool showSpecLower = scale.specLowerShown, showSpecUpper = scale.specUpperShown;
    // The fixed part leaves a usable range even when every mean and limit is the same number.
    const double pad = (high - low) * 0.06 + 0.5;
    const Panel means{left, right, 70, height * 0.52, low - pad, high + pad, n};

    // Starting at 0 to 1 gives the lower panel some height when all deviations are 0. Its axis
    // begins at 0, and only the top gets extra space: a highest value of 5 makes it end at 5.4.
    double spreadLow = 0, spreadHigh = 1;
    span_of(in.deviations, &spreadLow, &spreadHigh);
    const Panel deviations{left,
                           right,
                           means.bottom + 50,
                           height - 120.0,
                           0,
                           spreadHigh + (spreadHigh - spreadLow) * 0.08,
                           n};

    draw_frame(s, means, "day mean of the raw value");
    draw_frame(s, deviations, "day standard deviation of the raw value");
    if (showSpecLower)
        s.lines.push_back(
            {left, means.Y(in.specLower), right, means.Y(in.specLower), SPEC, 2, false});
    if (showSpecUpper)
        s.lines.push_back(
            {left, means.Y(in.specUpper), right, means.Y(in.specUpper), SPEC, 2, false});
    // Pointers in the pairs avoid copying the panels and the point lists. Limits go in before the
    // points so that the joining line is drawn over them.
    for (const auto &[panel, points] :
         {std::pair{&means, &in.means}, std::pair{&deviations, &in.deviations}}) {
        draw_steps(
            s, *panel, *points, [](const LimitedPoint &q) { return q.centre; }, CENTRE, false);
        draw_steps(
            s, *panel, *points, [](const LimitedPoint &q) { return q.upper; }, CONTROL, true);
        draw_steps(
            s, *panel, *points, [](const LimitedPoint &q) { return q.lower; }, CONTROL, true);
        draw_points(s, *panel, *points);
        if (!points->empty())
            name_limits(s, *panel, *points);
    }
    const double radius = n > 120 ? 2 : 3;
    // Flags refer to the means, so the lower panel gets no marks. The larger dot comes after the
    // plain one and covers it.
    for (size_t i : in.flagged)
        if (i < n)
            s.dots.push_back({means.X(i), means.Y(in.means[i].value), radius + 2.5, FLAGGED});

    // Days under both charts, labelled under the lower one: a date takes
    // about 70 pixels, and axis_ticks gives up to 2.5 times the count asked.
    const int labels = std::max(1, int((right - left) / 220));
    for (double t : axis_ticks(1, double(std::max<size_t>(n, 1)), labels)) {
        const size_t i = size_t(t) - 1;
        // With no days axis_ticks still returns the tick 1, which has no point to stand under.
        if (i >= n)
            continue;
        for (const Panel *p : {&means, &deviations})
            s.lines.push_back({p->X(i), p->bottom, p->X(i), p->bottom + 5, INK, 1, false});
        if (i < in.days.size())
            s.texts.push_back({deviations.X(i), deviations.bottom + 19, in.days[i], INK, 12, 1});
    }
    std::string axis = "day (UTC)";
    if (!in.days.empty())
        axis += ", " + std::to_string(in.days.size()) + " days from " + in.days.front() + " to " +
                in.days.back();
    s.texts.push_back({(left + right) / 2, deviations.bottom + 40, axis, INK, 13, 1});

    // The legend, in one row at the foot.
    double x = left;
    const double y = height - 36;
    auto key = [&](ChartColour colour, bool dashed, bool dot, const std::string &text,
                   double room) {
        if (dot)
            s.dots.push_back({x + 12, y - 4, 5, colour});
        else
            s.lines.push_back({x, y - 4, x + 24, y - 4, colour, 2, dashed});
        s.texts.push_back({x + 30, y, text, INK, 12, 0});
        x += room;
    };
    key(POINTS, false, false, "day mean / std dev", 165);
    key(CENTRE, false, false, "centre", 90);
    key(CONTROL, true, false, "control limits (3 sigma, by the day's runs)", 285);
    std::string spec = "spec limits " + number(in.specLower) + ".." + number(in.specUpper);
    if (!showSpecLower || !showSpecUpper)
        spec += " (" +
                std::string(!showSpecLower && !showSpecUpper ? "both"
                            : !showSpecLower                 ? "lower"
                                                             : "upper") +
                " off scale)";
    key(SPEC, false, false, spec, 290);
    key(FLAGGED, false, true, in.rulesText.empty() ? "no run-rule violations" : in.rulesText, 0);
    return s;
}

}  // namespace quillfen::records::tool
