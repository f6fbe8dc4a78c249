#include "analysis/capability.h"

#include <algorithm>
#include <cmath>
#include <map>

namespace quillfen::analysis {

namespace {

// The one-sided 95 % standard normal quantile.
constexpr double Z_95 = 1.6448536269514722;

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

double cpk_lower_bound_95(double cpk, int64_t n) {
    return cpk - Z_95 * std::sqrt(1.0 / (9.0 * double(n)) + cpk * cpk / (2.0 * double(n - 1)));
}

Capability capability(const std::vector<double> &values, const std::vector<int64_t> &subgroup,
                      const SpecLimits &limits, const CapabilityOptions &options) {
    Capability result;
    result.n = int64_t(values.size());
    const int64_t nonFinite =
        std::count_if(values.begin(), values.end(), [](double v) { return !std::isfinite(v); });
    if (nonFinite) {
        result.reason = std::to_string(nonFinite) + " of " + std::to_string(result.n) +
                        " values are not finite numbers";
        return result;
    }
    if (result.n == 0) {
        result.reason = "no values";
        return result;
    }
    result.mean = mean_of(values);
    result.insideShare =
        double(std::count_if(values.begin(), values.end(),
                             [&](double v) { return v >= limits.lower && v <= limits.upper; })) /
        double(result.n);
    if (result.n < 2) {
        result.reason = "a single value has no spread";
        return result;
    }
    if (result.n < options.minimumValues) {
        result.reason = "only " + std::to_string(result.n) + " values, at least " +
                        std::to_string(options.minimumValues) + " are needed";
        return result;
    }

    std::optional<double> within;
    if (!subgroup.empty()) {
        std::map<int64_t, std::vector<double>> groups;
        for (size_t i = 0; i < values.size() && i < subgroup.size(); ++i)
            groups[subgroup[i]].push_back(values[i]);
        std::vector<std::vector<double>> pooled;
        for (auto &entry : groups)
            if (entry.second.size() >= 2) pooled.push_back(std::move(entry.second));
        if (int(pooled.size()) >= options.minimumSubgroups) {
            within = pooled_sigma(pooled);
            result.withinMethod = WithinSigmaMethod::PooledSubgroups;
        }
    }
    if (!within) {
        within = moving_range_sigma(values);
        result.withinMethod = WithinSigmaMethod::MovingRange;
    }
    const double overall = *sample_sigma(values);
    result.overallSigma = overall;
    result.withinSigma = within;
    if (!(overall > 0) || !(*within > 0)) {
        result.reason = "the values do not vary (sigma 0)";
        return result;
    }
    const double width = limits.upper - limits.lower;
    const double nearest = std::min(limits.upper - result.mean, result.mean - limits.lower);
    result.cp = width / (6 * *within);
    result.cpk = nearest / (3 * *within);
    result.pp = width / (6 * overall);
    result.ppk = nearest / (3 * overall);
    result.cpkLower95 = cpk_lower_bound_95(*result.cpk, result.n);
    return result;
}

}  // namespace quillfen::analysis
