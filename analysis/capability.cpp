/*
 * Computes capability figures in two stages: values are reduced to a CapabilitySums, and
 * judge_capability turns those sums into sigmas and indices or a reason why there are none.
 * CapabilityAccumulator does the reduction in one pass, and capability() is a loop over it; sums
 * gathered elsewhere can enter at the second stage directly. Values must arrive in time order,
 * because both the moving range and the subgroup boundaries come from neighbouring values.
 */
#include "analysis/capability.h"

#include <algorithm>
#include <cmath>

namespace quillfen::analysis {

namespace {

// The one-sided 95 % standard normal quantile.
constexpr double Z_95 = 1.6448536269514722;
// How a reason ends when some values were not numbers (the mean is none).
const std::string NOT_FINITE = "are not finite numbers";

// Divides by the count, so callers must rule out an empty vector first.
double mean_of(const std::vector<double> &values) {
    double sum = 0;
    for (double v : values) sum += v;
    return sum / double(values.size());
}

double squares_about(const std::vector<double> &values, double mean) {
    double sum = 0;
    for (double v : values) sum += (v - mean) * (v - mean);
    return sum;
}

}  // namespace

const char *within_sigma_method_name(WithinSigmaMethod method) {
    switch (method) {
    case WithinSigmaMethod::PooledSubgroups: return "pooled";
    case WithinSigmaMethod::MovingRange: return "moving-range";
    case WithinSigmaMethod::None: break;
    }
    return "-";
}

// n must be above 1. The factor corrects the low bias of a sample deviation: c4(2) is about 0.798,
// and it nears 1 as n grows.
double c4(double n) {
    // sqrt(2 / (n - 1)) * Gamma(n / 2) / Gamma((n - 1) / 2), through lgamma
    // so that large n does not overflow.
    return std::sqrt(2.0 / (n - 1)) * std::exp(std::lgamma(n / 2) - std::lgamma((n - 1) / 2));
}

std::optional<double> sample_sigma(const std::vector<double> &values) {
    if (values.size() < 2) return std::nullopt;
    return std::sqrt(squares_about(values, mean_of(values)) / double(values.size() - 1));
}

std::optional<double> moving_range_sigma(const std::vector<double> &values) {
    if (values.size() < 2) return std::nullopt;
    double sum = 0;
    for (size_t i = 1; i < values.size(); ++i) sum += std::fabs(values[i] - values[i - 1]);
    return sum / double(values.size() - 1) / D2_MOVING_RANGE;
}

// Squares are taken about each group's own mean, so shifts between groups do not count. For {1, 3}
// and {5, 5, 8} the squares are 2 + 6 and the freedom 1 + 2, giving sqrt(8 / 3) / c4(4), about
// 1.77.
std::optional<double> pooled_sigma(const std::vector<std::vector<double>> &groups) {
    double squares = 0;
    int64_t freedom = 0;
    for (const std::vector<double> &group : groups) {
        if (group.size() < 2) continue;
        squares += squares_about(group, mean_of(group));
        freedom += int64_t(group.size()) - 1;
    }
    if (freedom < 1) return std::nullopt;
    return std::sqrt(squares / double(freedom)) / c4(double(freedom + 1));
}

// Needs n of at least 2. A Cpk of 1.33 from 50 values gives a bound of about 1.10.
double cpk_lower_bound_95(double cpk, int64_t n) {
    return cpk - Z_95 * std::sqrt(1.0 / (9.0 * double(n)) + cpk * cpk / (2.0 * double(n - 1)));
}

void CapabilityAccumulator::Add(double value, int64_t subgroup) {
    // Returning before any other state changes means the next moving range runs from the last
    // finite value.
    if (!std::isfinite(value)) {
        ++nonFinite_;
        return;
    }
    if (n_ == 0) {
        shift_ = value;
        subgroup_ = subgroup;
    } else {
        // The range is also added across a subgroup boundary, so n values always give n - 1
        // ranges.
        rangeSum_ += std::fabs(value - last_);
        if (subgroup != subgroup_) {
            // Must come before the new value reaches the group sums, or it would count in the old
            // subgroup. A name that returns later opens a new subgroup.
            CloseSubgroup();
            subgroup_ = subgroup;
        }
    }
    last_ = value;
    ++n_;
    const double d = value - shift_;
    sum_ += d;
    squares_ += d * d;
    ++groupN_;
    groupSum_ += d;
    groupSquares_ += d * d;
    if (value >= limits_.lower && value <= limits_.upper) ++inside_;
}

void CapabilityAccumulator::CloseSubgroup() {
    if (groupN_ >= 2) {
        // Sum of squares about the group mean without a second pass; the shift cancels out.
        // Offsets 0, 2, 4 give 20 - 36 / 3 = 8. Rounding can push a tiny result below zero, hence
        // the max.
        pooledSquares_ += std::max(0.0, groupSquares_ - groupSum_ * groupSum_ / double(groupN_));
        pooledFreedom_ += groupN_ - 1;
        ++pooledGroups_;
    }
    groupN_ = 0;
    groupSum_ = groupSquares_ = 0;
}

CapabilitySums CapabilityAccumulator::Sums() const {
    // The open subgroup counts as closed.
    CapabilityAccumulator closed = *this;
    // Closing a copy leaves the real subgroup open, so more values can be added after a call.
    closed.CloseSubgroup();
    CapabilitySums sums;
    sums.n = n_;
    sums.nonFinite = nonFinite_;
    sums.inside = inside_;
    if (n_ == 0) return sums;
    const double n = double(n_);
    sums.mean = shift_ + sum_ / n;
    sums.squares = std::max(0.0, squares_ - sum_ * sum_ / n);
    sums.pooledSquares = closed.pooledSquares_;
    sums.pooledFreedom = closed.pooledFreedom_;
    sums.pooledGroups = closed.pooledGroups_;
    sums.rangeSum = rangeSum_;
    return sums;
}

bool has_mean(const Capability &c) {
    // Recognises the non-finite case by the wording of the reason, so judge_capability must keep
    // building that text from NOT_FINITE. Other reasons, such as too few values, leave the mean
    // usable.
    return c.n > 0 && (c.reason.empty() || c.reason.find(NOT_FINITE) == std::string::npos);
}

// Checks run from the most basic down, and each early return keeps the figures set so far: too few
// values still yield a mean, and constant values still yield both sigmas.
Capability judge_capability(const CapabilitySums &sums, const SpecLimits &limits,
                            const CapabilityOptions &options) {
    Capability result;
    result.n = sums.n + sums.nonFinite;
    if (sums.nonFinite) {
        result.reason = std::to_string(sums.nonFinite) + " of " + std::to_string(result.n) +
                        " values " + NOT_FINITE;
        return result;
    }
    if (sums.n == 0) {
        result.reason = "no values";
        return result;
    }
    const double n = double(sums.n);
    result.mean = sums.mean;
    result.insideShare = double(sums.inside) / n;
    // Tested apart from the minimum, which options may set lower, because the divisions by n - 1
    // below need two values.
    if (sums.n < 2) {
        result.reason = "a single value has no spread";
        return result;
    }
    if (sums.n < options.minimumValues) {
        result.reason = "only " + std::to_string(sums.n) + " values, at least " +
                        std::to_string(options.minimumValues) + " are needed";
        return result;
    }
    double within;
    if (sums.pooledGroups >= options.minimumSubgroups) {
        within = std::sqrt(sums.pooledSquares / double(sums.pooledFreedom)) /
                 c4(double(sums.pooledFreedom + 1));
        // Enough subgroups make pooling win even when ranges are known. A NaN rangeSum means the
        // order is unknown, which rules out the fallback.
        result.withinMethod = WithinSigmaMethod::PooledSubgroups;
    } else if (std::isfinite(sums.rangeSum)) {
        within = sums.rangeSum / (n - 1) / D2_MOVING_RANGE;
        result.withinMethod = WithinSigmaMethod::MovingRange;
    } else {
        result.reason = "too few subgroups for a within sigma";
        return result;
    }
    const double overall = std::sqrt(sums.squares / (n - 1));
    result.overallSigma = overall;
    result.withinSigma = within;
    if (!(overall > 0) || !(within > 0)) {
        result.reason = "the values do not vary (sigma 0)";
        return result;
    }
    const bool lower = std::isfinite(limits.lower), upper = std::isfinite(limits.upper);
    if (!lower && !upper) {
        result.reason = "no limits to judge against";
        return result;
    }
    if (lower && upper) {
        const double width = limits.upper - limits.lower;
        result.cp = width / (6 * within);
        result.pp = width / (6 * overall);
    }
    // An absent side becomes infinite, so the other one decides; a mean outside the limits makes
    // the distance negative, and Cpk and Ppk with it. With limits 0 and 10, mean 6, within sigma 1
    // and overall sigma 1.25, Cp is 1.67, Cpk 4 / 3 = 1.33 and Ppk 4 / 3.75 = 1.07.
    const double nearest = std::min(upper ? limits.upper - result.mean : HUGE_VAL,
                                    lower ? result.mean - limits.lower : HUGE_VAL);
    result.cpk = nearest / (3 * within);
    result.ppk = nearest / (3 * overall);
    result.cpkLower95 = cpk_lower_bound_95(*result.cpk, sums.n);
    return result;
}

Capability capability(const std::vector<double> &values, const std::vector<int64_t> &subgroup,
                      const SpecLimits &limits, const CapabilityOptions &options) {
    CapabilityAccumulator accumulator(limits);
    // Values without a subgroup entry get name 0. An empty subgroup vector thus makes one single
    // group, and the default minimum of five sends the estimate to the moving range.
    for (size_t i = 0; i < values.size(); ++i)
        accumulator.Add(values[i], i < subgroup.size() ? subgroup[i] : 0);
    return accumulator.Result(options);
}

}  // namespace quillfen::analysis
