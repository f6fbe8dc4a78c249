/*
 * Computes the centre, limits and standardised points of individuals, moving-range, X-bar and S
 * charts, and the value axis a chart is drawn on. Both chart builders first work out one centre
 * and sigma from the whole input and then derive each point's limits from them, which is why they
 * pass over the data twice. Nothing is kept between calls, and too little input gives a chart
 * without points rather than an error.
 */
#include "analysis/control_charts.h"

#include "analysis/capability.h"

#include <algorithm>
#include <cmath>

namespace quillfen::analysis {

namespace {

// The moving range's upper limit over its mean.
constexpr double D4_MOVING_RANGE = 3.267;

// Centre 100 and width 2 give limits 94 and 106, and a value of 105 then has z 2.5. A width of 0
// gives z 0 instead of a division by zero.
ChartPoint point(double value, double centre, double width) {
    ChartPoint p;
    p.value = value;
    p.centre = centre;
    p.lower = centre - 3 * width;
    p.upper = centre + 3 * width;
    p.z = width > 0 ? (value - centre) / width : 0;
    return p;
}

}  // namespace

IndividualsChart individuals_chart(const std::vector<double> &values,
                                   const std::optional<KnownProcess> &known) {
    IndividualsChart chart;
    if (values.size() < 2) return chart;
    double rangeSum = 0;
    for (size_t i = 1; i < values.size(); ++i) rangeSum += std::fabs(values[i] - values[i - 1]);
    // Values 10, 12, 11 have moving ranges 2 and 1, so the mean range is 1.5; without a known
    // process sigma is then 1.5 / 1.128, about 1.33, around a centre of 11.
    const double meanRange = rangeSum / double(values.size() - 1);
    if (known) {
        chart.centre = known->centre;
        chart.sigma = known->sigma;
    } else {
        double sum = 0;
        for (double v : values) sum += v;
        chart.centre = sum / double(values.size());
        chart.sigma = meanRange / D2_MOVING_RANGE;
    }
    // With a known sigma the moving range's centre is what that sigma expects.
    const double rangeCentre = known ? chart.sigma * D2_MOVING_RANGE : meanRange;
    chart.individuals.points.reserve(values.size());
    chart.movingRange.points.reserve(values.size() - 1);
    for (size_t i = 0; i < values.size(); ++i) {
        chart.individuals.points.push_back(point(values[i], chart.centre, chart.sigma));
        if (i == 0) continue;
        ChartPoint range;
        range.value = std::fabs(values[i] - values[i - 1]);
        range.centre = rangeCentre;
        range.lower = 0;
        range.upper = D4_MOVING_RANGE * rangeCentre;
        // The moving range's own sigma: (D4 - 1) / 3 of its centre.
        const double rangeSigma = (D4_MOVING_RANGE - 1) / 3 * rangeCentre;
        range.z = rangeSigma > 0 ? (range.value - rangeCentre) / rangeSigma : 0;
        chart.movingRange.points.push_back(range);
    }
    return chart;
}

ChartScale chart_scale(const std::vector<double> &values, double centre, double lower, double upper,
                       double specLower, double specUpper) {
    double low = std::min(lower, centre), high = std::max(upper, centre);
    for (double v : values) {
        low = std::min(low, v);
        high = std::max(high, v);
    }
    return chart_scale_with_spec(low, high, specLower, specUpper);
}

ChartScale chart_scale_with_spec(double low, double high, double specLower, double specUpper) {
    ChartScale scale;
    scale.low = low;
    scale.high = high;
    // Half of this span is the margin for spec limits. From 100 to 120 it is 10, so an upper spec
    // limit of 128 stretches the axis and one of 135 stays off it. The minimum of 1 keeps a margin
    // when low and high coincide.
    const double span = std::max(high - low, 1.0);
    scale.specLowerShown = specLower >= scale.low - span / 2;
    scale.specUpperShown = specUpper <= scale.high + span / 2;
    if (scale.specLowerShown) scale.low = std::min(scale.low, specLower);
    if (scale.specUpperShown) scale.high = std::max(scale.high, specUpper);
    return scale;
}

XbarSChart xbar_s_chart(const std::vector<SubgroupSums> &subgroups) {
    XbarSChart chart;
    double total = 0, count = 0, squares = 0, freedom = 0;
    std::vector<double> means(subgroups.size()), deviations(subgroups.size());
    for (size_t i = 0; i < subgroups.size(); ++i) {
        const SubgroupSums &g = subgroups[i];
        // One value has no spread, so its subgroup gets no point; chart.subgroups holds the input
        // index of each point in both charts.
        if (g.count < 2) continue;
        const double n = double(g.count);
        means[i] = g.sum / n;
        // Sums of squares about the mean, never below 0 from rounding.
        const double within = std::max(0.0, g.sumSquares - g.sum * means[i]);
        deviations[i] = std::sqrt(within / (n - 1));
        total += g.sum;
        count += n;
        squares += within;
        freedom += n - 1;
        chart.subgroups.push_back(i);
    }
    if (chart.subgroups.empty()) return chart;
    chart.centre = total / count;
    // Subgroups weigh by their n - 1 degrees of freedom: squares of 8 and 10 from subgroups of 5
    // and 6 give sqrt(18 / 9), divided by c4(10).
    chart.sigma = std::sqrt(squares / freedom) / c4(freedom + 1);
    for (size_t i : chart.subgroups) {
        const double n = double(subgroups[i].count);
        const double meanWidth = chart.sigma / std::sqrt(n);
        chart.means.points.push_back(point(means[i], chart.centre, meanWidth));
        const double c = c4(n);
        ChartPoint s;
        s.value = deviations[i];
        s.centre = c * chart.sigma;
        const double spread = chart.sigma * std::sqrt(1 - c * c);
        s.lower = std::max(0.0, s.centre - 3 * spread);
        s.upper = s.centre + 3 * spread;
        s.z = spread > 0 ? (s.value - s.centre) / spread : 0;
        chart.deviations.points.push_back(s);
    }
    return chart;
}

}  // namespace quillfen::analysis
