// Shewhart control charts: where a characteristic's points may wander while
// its process is stable. Individuals / moving range over a station's runs in
// time order, X-bar / S over subgroups (days) given as their sums. The
// points are also given standardised (z, in sigmas of that point from the
// centre) for the run rules (analysis/run_rules.h). Pure functions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quillfen::analysis {

// One point of a chart with its own centre and control limits (subgroups of
// different sizes have limits of their own).
struct ChartPoint {
    double value = 0;
    double centre = 0;
    double lower = 0;
    double upper = 0;
    double z = 0;  // (value - centre) / the point's sigma; 0 where that sigma is 0
};

struct Chart {
    std::vector<ChartPoint> points;
};

// An individuals chart and the moving-range chart beside it. Its sigma is
// the mean moving range over d2 = 1.128 unless a known centre and sigma
// (a baseline) are given.
struct IndividualsChart {
    double centre = 0;
    double sigma = 0;
    Chart individuals;  // one point per value
    Chart movingRange;  // one point per value after the first
};

struct KnownProcess {
    double centre = 0;
    double sigma = 0;
};

// Empty charts for fewer than two values. Limits at +-3 sigma; the moving
// range's upper limit is D4 = 3.267 times its mean, its lower 0.
IndividualsChart individuals_chart(const std::vector<double> &values,
                                   const std::optional<KnownProcess> &known = std::nullopt);

// The values axis a picture of a chart spans: the points and the control
// limits; a spec limit within half that span again too, else it is off
// scale (the records tool's pictures and the dashboard's charts alike).
struct ChartScale {
    double low = 0;
    double high = 0;
    bool specLowerShown = false;
    bool specUpperShown = false;
};
ChartScale chart_scale(const std::vector<double> &values, double centre, double lower, double upper,
                       double specLower, double specUpper);
// The same rule over a span [low, high] that holds a chart's points and limits.
ChartScale chart_scale_with_spec(double low, double high, double specLower, double specUpper);

// A subgroup as its sums, as the day totals keep them.
struct SubgroupSums {
    int64_t count = 0;
    double sum = 0;
    double sumSquares = 0;
};

// An X-bar chart and the S chart beside it over subgroups of any sizes:
// centre the grand mean, sigma the pooled standard deviation over c4 of its
// degrees of freedom plus one, each subgroup's limits from its own size
// (X-bar: centre +- 3 sigma / sqrt(n); S: c4(n) sigma +- 3 sigma sqrt(1 - c4(n)^2),
// the lower limit not below 0). Subgroups of fewer than two values are left out.
struct XbarSChart {
    double centre = 0;
    double sigma = 0;
    std::vector<size_t> subgroups;  // the index in the input of each point
    Chart means;
    Chart deviations;
};

XbarSChart xbar_s_chart(const std::vector<SubgroupSums> &subgroups);

}  // namespace quillfen::analysis
