// Capability, control charts, run rules and drift on small hand-made series
// whose answers are worked out by hand in the comments.
#include "analysis/capability.h"
#include "analysis/control_charts.h"
#include "analysis/drift.h"
#include "analysis/run_rules.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace quillfen::analysis {
namespace {

std::vector<double> alternating(int n, double low, double high) {
    std::vector<double> values;
    for (int i = 0; i < n; ++i) values.push_back(i % 2 ? high : low);
    return values;
}

TEST(Capability, IndicesFromBothSigmas) {
    // 30 values alternating 99, 101: mean 100, every moving range 2, so the
    // within sigma is 2 / 1.128; overall sigma sqrt(30 / 29).
    const std::vector<double> values = alternating(30, 99, 101);
    const Capability c = capability(values, {}, {94, 112});
    ASSERT_TRUE(c.reason.empty()) << c.reason;
    EXPECT_EQ(c.n, 30);
    EXPECT_DOUBLE_EQ(c.mean, 100);
    EXPECT_EQ(c.withinMethod, WithinSigmaMethod::MovingRange);
    const double within = 2 / 1.128, overall = std::sqrt(30.0 / 29.0);
    EXPECT_DOUBLE_EQ(*c.withinSigma, within);
    EXPECT_DOUBLE_EQ(*c.overallSigma, overall);
    EXPECT_DOUBLE_EQ(*c.cp, 18 / (6 * within));
    EXPECT_DOUBLE_EQ(*c.cpk, 6 / (3 * within));  // the lower limit is nearer
    EXPECT_DOUBLE_EQ(*c.pp, 18 / (6 * overall));
    EXPECT_DOUBLE_EQ(*c.ppk, 6 / (3 * overall));
    EXPECT_LT(*c.cpkLower95, *c.cpk);
    EXPECT_DOUBLE_EQ(c.insideShare, 1);
}

TEST(Capability, PoolsSubgroupsWhenThereAreEnough) {
    // Six days, each day's values 10 apart around a mean that wanders by day:
    // the within sigma sees only the day's spread, the overall one the wander.
    std::vector<double> values;
    std::vector<int64_t> days;
    for (int day = 0; day < 6; ++day)
        for (int i = 0; i < 5; ++i) {
            values.push_back(1000 + 100 * day + (i % 2 ? 5 : -5));
            days.push_back(day);
        }
    const Capability pooled = capability(values, days, {0, 3000});
    EXPECT_EQ(pooled.withinMethod, WithinSigmaMethod::PooledSubgroups);
    const std::vector<std::vector<double>> groups = {{-5, 5, -5, 5, -5}};
    // Every day has the same spread, so pooling gives one day's sigma (over c4
    // of all 24 degrees of freedom plus one).
    const double daySigma = *sample_sigma(groups[0]);
    EXPECT_NEAR(*pooled.withinSigma, daySigma / c4(25), 1e-12);
    EXPECT_GT(*pooled.overallSigma, 10 * *pooled.withinSigma);
    EXPECT_GT(*pooled.cpk, 5 * *pooled.ppk);

    // Fewer subgroups than asked for: the moving range instead.
    CapabilityOptions options;
    options.minimumSubgroups = 7;
    EXPECT_EQ(capability(values, days, {0, 3000}, options).withinMethod,
              WithinSigmaMethod::MovingRange);
}

TEST(Capability, ReasonsInsteadOfIndices) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    CapabilityOptions single;
    single.minimumValues = 1;
    struct Case {
        const char *name;
        std::vector<double> values;
        CapabilityOptions options;
        const char *reason;
    } cases[] = {
        {"empty", {}, {}, "no values"},
        {"too few", std::vector<double>(24, 5.0), {}, "only 24 values, at least 25 are needed"},
        {"single", {5}, single, "a single value has no spread"},
        {"constant", std::vector<double>(40, 5.0), {}, "the values do not vary (sigma 0)"},
        {"nan", {1, nan, 2, inf}, {}, "2 of 4 values are not finite numbers"},
    };
    for (const Case &c : cases) {
        const Capability result = capability(c.values, {}, {0, 10}, c.options);
        EXPECT_EQ(result.reason, c.reason) << c.name;
        EXPECT_FALSE(result.cpk || result.ppk || result.cp || result.pp || result.cpkLower95)
            << c.name;
    }
}

TEST(Capability, OneSidedLimitsJudgeTheirSide) {
    const std::vector<double> values = alternating(30, 99, 101);
    SpecLimits upperOnly;
    upperOnly.upper = 112;
    const Capability c = capability(values, {}, upperOnly);
    ASSERT_TRUE(c.reason.empty()) << c.reason;
    EXPECT_FALSE(c.cp || c.pp);
    EXPECT_DOUBLE_EQ(*c.cpk, 12 / (3 * *c.withinSigma));
    EXPECT_DOUBLE_EQ(*c.ppk, 12 / (3 * *c.overallSigma));
    const Capability none = capability(values, {}, SpecLimits{});
    EXPECT_EQ(none.reason, "no limits to judge against");
    EXPECT_TRUE(none.overallSigma.has_value());
    EXPECT_FALSE(none.cpk);
}

TEST(Capability, CountsValuesOutsideAndOnTheLimits) {
    std::vector<double> values = alternating(40, 13, 17);
    values[0] = 14;   // on the lower limit: inside
    values[1] = 18;   // on the upper limit: inside
    values[2] = 13.9; // outside
    const Capability c = capability(values, {}, {14, 18});
    EXPECT_DOUBLE_EQ(c.insideShare, 1 - 19.0 / 40.0);
}

TEST(ControlCharts, IndividualsLimitsFromMovingRange) {
    const std::vector<double> values = {10, 12, 11, 13, 12};
    // Moving ranges 2, 1, 2, 1: mean 1.5, sigma 1.5 / 1.128, centre 11.6.
    const IndividualsChart chart = individuals_chart(values);
    const double sigma = 1.5 / 1.128;
    EXPECT_DOUBLE_EQ(chart.centre, 11.6);
    EXPECT_DOUBLE_EQ(chart.sigma, sigma);
    ASSERT_EQ(chart.individuals.points.size(), 5u);
    EXPECT_DOUBLE_EQ(chart.individuals.points[0].upper, 11.6 + 3 * sigma);
    EXPECT_DOUBLE_EQ(chart.individuals.points[0].lower, 11.6 - 3 * sigma);
    EXPECT_DOUBLE_EQ(chart.individuals.points[3].z, (13 - 11.6) / sigma);
    ASSERT_EQ(chart.movingRange.points.size(), 4u);
    EXPECT_DOUBLE_EQ(chart.movingRange.points[0].value, 2);
    EXPECT_DOUBLE_EQ(chart.movingRange.points[0].upper, 3.267 * 1.5);
    EXPECT_DOUBLE_EQ(chart.movingRange.points[0].lower, 0);

    const IndividualsChart known = individuals_chart(values, KnownProcess{10, 2});
    EXPECT_DOUBLE_EQ(known.individuals.points[3].z, 1.5);
    EXPECT_TRUE(individuals_chart({7}).individuals.points.empty());
}

TEST(ControlCharts, XbarSFromSumsWithUnequalSubgroups) {
    // Subgroups {1, 3} and {4, 6, 8}: means 2 and 6; squares about the means
    // 2 and 8 over 1 + 2 degrees of freedom: pooled sd sqrt(10 / 3).
    std::vector<SubgroupSums> sums = {{2, 4, 10}, {3, 18, 116}, {1, 7, 49}};
    const XbarSChart chart = xbar_s_chart(sums);
    ASSERT_EQ(chart.subgroups, (std::vector<size_t>{0, 1}));  // the single value is left out
    const double sigma = std::sqrt(10.0 / 3.0) / c4(4);
    EXPECT_DOUBLE_EQ(chart.centre, 22.0 / 5.0);
    EXPECT_NEAR(chart.sigma, sigma, 1e-12);
    EXPECT_NEAR(chart.means.points[1].upper, 4.4 + 3 * sigma / std::sqrt(3.0), 1e-12);
    EXPECT_NEAR(chart.deviations.points[0].value, std::sqrt(2.0), 1e-12);
    EXPECT_NEAR(chart.deviations.points[1].centre, c4(3) * sigma, 1e-12);
    EXPECT_DOUBLE_EQ(chart.deviations.points[0].lower, 0);  // c4(2) - 3 sqrt(1 - c4^2) < 0
    EXPECT_NEAR(c4(2), std::sqrt(2 / M_PI), 1e-15);
    EXPECT_NEAR(c4(5), 0.9400, 5e-5);
}

// Each Nelson rule on a series made to break exactly that rule at a known point.
TEST(RunRules, EachNelsonRuleFiresOnItsPattern) {
    struct Case {
        const char *rule;
        std::vector<double> z;
        std::vector<size_t> points;
    } cases[] = {
        {"n1", {0.5, -0.5, 3.5, 0.2}, {2}},
        {"n2", {-0.5, 0.1, 0.2, 0.3, 0.1, 0.2, 0.3, 0.1, 0.2, 0.3, -0.1}, {1, 2, 3, 4, 5, 6, 7, 8, 9}},
        {"n3", {0.5, -0.9, -0.6, -0.3, 0.0, 0.3, 0.6, 0.1}, {1, 2, 3, 4, 5, 6}},
        {"n4", {-0.6, -0.5, 1.5, -0.5, 0.5, -0.5, 1.5, -0.5, 0.5, -0.5, 1.5, -0.5, 0.5, -0.5, 1.5},
         {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}},
        {"n5", {0.1, -2.5, 2.5, 0.1, 2.4, 0.0}, {2, 3, 4}},
        {"n6", {-0.3, 1.5, 1.2, -0.5, 1.1, 1.8, -0.2}, {1, 2, 3, 4, 5}},
        {"n7", {0.5, 0.5, -0.5, -0.5, 0.5, 0.5, -0.5, -0.5, 0.5, 0.5, -0.5, -0.5, 0.5, 0.5, -0.5},
         {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}},
        {"n8", {1.5, -1.5, 1.5, -1.5, 1.5, -1.5, 1.5, -1.5, 0}, {0, 1, 2, 3, 4, 5, 6, 7}},
    };
    const std::vector<RunRule> rules = nelson_rules();
    for (const Case &c : cases) {
        std::vector<std::string> fired;
        std::vector<size_t> points;
        for (const RuleViolation &v : find_violations(c.z, rules)) {
            fired.push_back(v.ruleId);
            if (v.ruleId == c.rule) points = v.points;
        }
        EXPECT_EQ(fired, std::vector<std::string>{c.rule}) << c.rule;
        EXPECT_EQ(points, c.points) << c.rule;
    }
    // A pattern that lasts is one violation, signalled where it first completed.
    const std::vector<RuleViolation> run = find_violations(std::vector<double>(12, 0.4), nelson_rules());
    ASSERT_EQ(run.size(), 1u);
    EXPECT_EQ(run[0].signalled, 8u);
    EXPECT_EQ(run[0].points.size(), 12u);
}

TEST(RunRules, WesternElectricAndAdjustedParameters) {
    // Eight in a row above the centre: WE rule 4; Nelson's own rule needs nine.
    std::vector<double> z(8, 0.4);
    ASSERT_EQ(find_violations(z, western_electric_rules()).size(), 1u);
    EXPECT_EQ(find_violations(z, western_electric_rules())[0].ruleId, "we4");
    EXPECT_TRUE(find_violations(z, nelson_rules()).empty());

    std::vector<RunRule> rules = nelson_rules();
    EXPECT_EQ(adjust_rule(rules, "n2.count=8"), "");
    EXPECT_EQ(rules[1].text, "8 in a row on one side of the centre");
    EXPECT_EQ(find_violations(z, rules).size(), 1u);
    EXPECT_EQ(adjust_rule(rules, "n1.sigmas=2.5"), "");
    EXPECT_EQ(rules[0].text, "1 point beyond 2.5 sigma");

    const std::pair<const char *, const char *> errors[] = {
        {"n9.count=3", "no rule 'n9' in these rules"},
        {"n2.count=0", "rule n2: count 0 is out of range 1..100"},
        {"n3.count=2", "rule n3: count 2 is out of range 3..100"},
        {"n5.window=1", "rule n5: window 1 is out of range 2..100"},
        {"n1.sigmas=-1", "rule n1: sigmas -1 is out of range 0..6"},
        {"n1.sigmas=abc", "rule n1: 'abc' is not a number"},
        {"n2.count=2.5", "rule n2: count must be a whole number"},
        {"n2.colour=3", "rule n2: unknown parameter 'colour' (count, window, sigmas)"},
        {"n2", "rule setting 'n2' is not ID.PARAMETER=VALUE"},
    };
    const std::vector<RunRule> before = rules;
    for (const auto &e : errors) EXPECT_EQ(adjust_rule(rules, e.first), e.second) << e.first;
    for (size_t i = 0; i < rules.size(); ++i) EXPECT_EQ(rules[i].text, before[i].text);

    std::vector<RunRule> preset;
    EXPECT_TRUE(parse_rule_preset("we", &preset));
    EXPECT_EQ(preset.size(), 4u);
    EXPECT_TRUE(parse_rule_preset("nelson", &preset));
    EXPECT_EQ(preset.size(), 8u);
    EXPECT_FALSE(parse_rule_preset("shewhart", &preset));
}

TEST(Drift, EwmaLimitsOfTheNistExample) {
    // NIST/SEMATECH e-Handbook 6.3.2.4: lambda 0.3, centre 50, s 2.0539,
    // limits 50 +- 3 s sqrt(0.3 / 1.7): 52.5884 and 47.4116.
    const double half = 2.0539 * ewma_limit({0.3, 3});
    EXPECT_NEAR(50 + half, 52.5884, 5e-5);
    EXPECT_NEAR(50 - half, 47.4116, 5e-5);
    EXPECT_DOUBLE_EQ(ewma_step(50, 52, 0.3), 50.6);
}

TEST(Drift, CusumSignalsAndNamesWhereTheShiftBegan) {
    DriftParameters p;
    p.cusum = {0.5, 4};
    p.ewma = {0.2, 3};
    DriftState state;
    // Five quiet runs, then from run 6 on the node sits 2 sigma high: C+
    // grows by 1.5 a run from run 6, past h = 4 at run 8.
    for (int run = 1; run <= 5; ++run)
        EXPECT_FALSE(drift_update(state, run % 2 ? 0.3 : -0.3, p).Any()) << run;
    DriftSignal signal;
    int alarmRun = 0;
    for (int run = 6; run <= 12 && !alarmRun; ++run) {
        signal = drift_update(state, 2.0, p);
        if (signal.cusum != DriftDirection::None) alarmRun = run;
    }
    EXPECT_EQ(alarmRun, 8);
    EXPECT_EQ(signal.cusum, DriftDirection::Up);
    EXPECT_EQ(signal.changeRun, 6);
    EXPECT_EQ(signal.Direction(), DriftDirection::Up);

    // Downward too, and a value that is no number leaves the state alone.
    DriftState down;
    const DriftState before = down;
    EXPECT_FALSE(drift_update(down, std::nan(""), p).Any());
    EXPECT_EQ(down.runs, before.runs);
    for (int run = 1; run <= 20; ++run) signal = drift_update(down, -1.5, p);
    EXPECT_EQ(signal.cusum, DriftDirection::Down);
    EXPECT_EQ(signal.ewma, DriftDirection::Down);
    EXPECT_EQ(signal.changeRun, 1);
    EXPECT_EQ(std::string(drift_direction_name(signal.Direction())), "down");
}

TEST(Drift, ParametersOutOfRange) {
    const std::pair<DriftParameters, const char *> cases[] = {
        {{{0, 3}, {0.5, 4}}, "EWMA lambda 0 is out of range (0, 1]"},
        {{{0.1, -1}, {0.5, 4}}, "EWMA L -1 is out of range (0, 10]"},
        {{{0.1, 3}, {-0.5, 4}}, "CUSUM k -0.5 is out of range [0, 5]"},
        {{{0.1, 3}, {0.5, 0}}, "CUSUM h 0 is out of range (0, 100]"},
    };
    for (const auto &c : cases) EXPECT_EQ(check_drift_parameters(c.first), c.second);
    EXPECT_EQ(check_drift_parameters({}), "");
}

}  // namespace
}  // namespace quillfen::analysis
