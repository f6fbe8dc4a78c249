// Process capability of one characteristic over a selection of runs: how
// well its values fit inside its limits. Cp and Cpk judge the process by its
// short-term (within) spread, Pp and Ppk by its overall spread; a process that
// wanders between subgroups has Ppk well below Cpk. Pure functions, no store.
#pragma once

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quillfen::analysis {

// The limits a characteristic must keep, both inclusive; an infinite one is
// absent (a one-sided characteristic has no Cp or Pp, its Cpk and Ppk judge
// the one side).
struct SpecLimits {
    double lower = -HUGE_VAL;
    double upper = HUGE_VAL;
};

// d2 for moving ranges of two consecutive values (2 / sqrt(pi), rounded as
// the control-chart tables give it): sigma = mean moving range / d2.
constexpr double D2_MOVING_RANGE = 1.128;

// How the within-subgroup sigma was estimated.
enum class WithinSigmaMethod {
    None,          // no estimate (see Capability::reason)
    PooledSubgroups,  // pooled standard deviation of the subgroups over c4
    MovingRange,      // mean moving range of consecutive values over d2 = 1.128
};
const char *within_sigma_method_name(WithinSigmaMethod method);  // "pooled", "moving-range", "-"

struct CapabilityOptions {
    int64_t minimumValues = 25;  // fewer: no index, a reason instead
    // Pooling needs this many subgroups of at least two values; with fewer
    // the moving range of consecutive values estimates the within sigma.
    int minimumSubgroups = 5;
};

struct Capability {
    int64_t n = 0;
    double mean = 0;
    double insideShare = 0;  // of the values, inside the limits (0..1)
    WithinSigmaMethod withinMethod = WithinSigmaMethod::None;
    // Set only when the values allow them; empty otherwise, never NaN.
    std::optional<double> withinSigma;
    std::optional<double> overallSigma;
    std::optional<double> cp, cpk, pp, ppk;
    std::optional<double> cpkLower95;  // one-sided lower 95 % confidence bound of Cpk
    std::string reason;                // why there is no index; empty when there is
};

// Whether the capability's mean and inside share are figures: there were
// values and every one was a number.
bool has_mean(const Capability &c);

// Values in time order; subgroup[i] names the subgroup of values[i] (e.g. its
// day: consecutive values of one name form a subgroup), or subgroup is empty
// when the values form no subgroups.
Capability capability(const std::vector<double> &values, const std::vector<int64_t> &subgroup,
                      const SpecLimits &limits, const CapabilityOptions &options = {});

// What the figures are computed from: enough to hold for a characteristic
// over any number of runs, gathered from its values one by one or from sums
// kept per subgroup.
struct CapabilitySums {
    int64_t n = 0;          // finite values
    int64_t nonFinite = 0;  // values that are not finite numbers
    int64_t inside = 0;     // values inside the limits
    double mean = 0;
    double squares = 0;  // of the values about their mean
    // The subgroups of two or more values: their squares about their own
    // means, their degrees of freedom (values - 1) added up, and how many.
    double pooledSquares = 0;
    int64_t pooledFreedom = 0;
    int64_t pooledGroups = 0;
    // The moving ranges of consecutive values added up (n - 1 of them); NaN
    // when the values' order is not known.
    double rangeSum = 0;
};

// The figures from the sums (see capability()).
Capability judge_capability(const CapabilitySums &sums, const SpecLimits &limits,
                            const CapabilityOptions &options = {});

// The same figures gathered one value at a time, in time order, for
// selections too large to hold (a node over 100,000 runs): a few numbers,
// whatever the count.
class CapabilityAccumulator {
public:
    explicit CapabilityAccumulator(SpecLimits limits) : limits_(limits) {}
    void Add(double value, int64_t subgroup = 0);
    CapabilitySums Sums() const;
    Capability Result(const CapabilityOptions &options = {}) const {
        return judge_capability(Sums(), limits_, options);
    }
    int64_t Count() const { return n_ + nonFinite_; }

private:
    void CloseSubgroup();

    SpecLimits limits_;
    int64_t n_ = 0, nonFinite_ = 0, inside_ = 0;
    double shift_ = 0;  // the first value: sums about it keep their precision
    double sum_ = 0, squares_ = 0;
    double last_ = 0, rangeSum_ = 0;
    // The open subgroup, and the closed ones pooled.
    int64_t subgroup_ = 0, groupN_ = 0;
    double groupSum_ = 0, groupSquares_ = 0;
    double pooledSquares_ = 0;
    int64_t pooledFreedom_ = 0, pooledGroups_ = 0;
};

// The within sigma estimators on their own (nullopt when they have no
// estimate): the mean moving range of consecutive values over 1.128, and the
// pooled standard deviation of the groups divided by c4 of its degrees of
// freedom plus one.
std::optional<double> moving_range_sigma(const std::vector<double> &values);
std::optional<double> pooled_sigma(const std::vector<std::vector<double>> &groups);

// The sample standard deviation (n - 1); nullopt for fewer than two values.
std::optional<double> sample_sigma(const std::vector<double> &values);

// c4(n): E[s] / sigma for n normal values (n >= 2).
double c4(double n);

// The Cpk's lower confidence bound at 95 % (Bissell's normal approximation).
double cpk_lower_bound_95(double cpk, int64_t n);

}  // namespace quillfen::analysis
