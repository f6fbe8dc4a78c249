// The process-control engine against references written elsewhere: run
// lengths from Monte Carlo runs of our run rules, EWMA and CUSUM against the
// Markov-chain and integral-equation values of R's spc package, the EWMA
// example of the NIST/SEMATECH e-Handbook, and capability figures that base R
// computes from the same table. R (r-base-core, r-cran-spc) is installed by
// scripts/setup.sh.
#include "analysis/capability.h"
#include "analysis/drift.h"
#include "analysis/drift_store.h"
#include "analysis/run_rules.h"
#include "tests/support/shell_command.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <sstream>

namespace quillfen::analysis {
namespace {

// The numbers an R expression prints (cat(..., sep = " ")).
std::vector<double> r_numbers(const std::string &expression) {
    const testing::CommandResult result =
        testing::run_command("Rscript -e 'suppressMessages(library(spc)); " + expression + "' 2>&1");
    EXPECT_EQ(result.status, 0) << "Rscript failed (scripts/setup.sh installs r-base-core and "
                                   "r-cran-spc): "
                                << result.out;
    std::istringstream in(result.out);
    std::vector<double> numbers;
    for (double v; in >> v;) numbers.push_back(v);
    return numbers;
}

double r_number(const std::string &expression) {
    const std::vector<double> numbers = r_numbers("cat(" + expression + ")");
    return numbers.size() == 1 ? numbers[0] : std::nan("");
}

// The mean run length until `signals` says so, over `runs` sequences of
// normal values with mean `shift`; each sequence starts a fresh detector.
template <typename Detector>
double monte_carlo_arl(int runs, double shift, uint64_t seed, Detector make) {
    std::mt19937_64 random(seed);
    std::normal_distribution<double> normal(shift, 1.0);
    double total = 0;
    for (int run = 0; run < runs; ++run) {
        auto signals = make();
        int64_t length = 1;
        while (!signals(normal(random))) ++length;
        total += double(length);
    }
    return total / runs;
}

// Relative tolerance: the run length's standard deviation is about its mean,
// so the mean of n runs is within 4 / sqrt(n) of the reference with
// overwhelming probability (the seeds are fixed, so this is not flaky).
double tolerance(int runs) { return 4.0 / std::sqrt(double(runs)); }

TEST(ProcessControlReference, ShewhartRunRuleRunLengthsMatchR) {
    const std::vector<RunRule> we = western_electric_rules();
    // R's types: "1" the 3 sigma limits alone, "12", "13", "14" with WE
    // rules 2, 3 and 4 beside them.
    struct Case {
        const char *type;
        std::vector<size_t> rules;
        double shift;
    } cases[] = {
        {"1", {0}, 0},     {"12", {0, 1}, 0}, {"13", {0, 2}, 0},
        {"14", {0, 3}, 0}, {"12", {0, 1}, 1}, {"14", {0, 3}, 1},
    };
    const int runs = 20000;
    for (const Case &c : cases) {
        std::vector<RunRule> rules;
        for (size_t i : c.rules) rules.push_back(we[i]);
        const double reference = r_number("xshewhartrunsrules.arl(" + std::to_string(c.shift) +
                                          ", type = \"" + c.type + "\")");
        const double measured = monte_carlo_arl(runs, c.shift, 21, [&] {
            return [monitor = RunRuleMonitor(rules)](double z) mutable { return monitor.Add(z) != 0; };
        });
        EXPECT_NEAR(measured / reference, 1, tolerance(runs))
            << "type " << c.type << " shift " << c.shift << ": " << measured << " vs R " << reference;
        if (c.shift == 0 && std::string(c.type) == "1") {
            EXPECT_NEAR(reference, 370.4, 0.05);
        }
    }
    // All four Western Electric rules: 91.75, the Markov-chain value that
    // Champ and Woodall (1987, Technometrics 29) published.
    const double all = monte_carlo_arl(runs, 0, 22, [&] {
        return [monitor = RunRuleMonitor(we)](double z) mutable { return monitor.Add(z) != 0; };
    });
    EXPECT_NEAR(all / 91.75, 1, tolerance(runs)) << all;
}

// An EWMA or CUSUM detector from the drift code, either direction.
auto ewma_detector(double lambda, double width) {
    DriftParameters p;
    p.ewma = {lambda, width};
    p.cusum = {0, 1e300};  // never signals
    return [p, state = DriftState{}](double z) mutable {
        return drift_update(state, z, p).ewma != DriftDirection::None;
    };
}

auto cusum_detector(double k, double h) {
    DriftParameters p;
    p.ewma = {0.5, 1e300};
    p.cusum = {k, h};
    return [p, state = DriftState{}](double z) mutable {
        return drift_update(state, z, p).cusum != DriftDirection::None;
    };
}

TEST(ProcessControlReference, EwmaAndCusumRunLengthsMatchR) {
    const DriftParameters shipped;
    const double lambda = shipped.ewma.lambda, k = shipped.cusum.k;
    // In control, the shipped lambda and k with limits that make the run
    // length short enough to simulate; out of control, the shipped limits.
    struct Case {
        bool ewma;
        double limit, shift;
        int runs;
    } cases[] = {
        {true, 2.8, 0, 4000},
        {true, shipped.ewma.width, 1, 4000},
        {true, shipped.ewma.width, 2, 4000},
        {false, 4, 0, 4000},
        {false, shipped.cusum.h, 1, 4000},
        {false, shipped.cusum.h, 2, 4000},
    };
    for (const Case &c : cases) {
        char expression[160];
        if (c.ewma)
            std::snprintf(expression, sizeof expression,
                          "xewma.arl(%.17g, %.17g, %.17g, sided = \"two\", r = 120)", lambda, c.limit,
                          c.shift);
        else
            std::snprintf(expression, sizeof expression,
                          "xcusum.arl(%.17g, %.17g, %.17g, sided = \"two\", r = 100)", k, c.limit,
                          c.shift);
        const double reference = r_number(expression);
        const double measured =
            c.ewma ? monte_carlo_arl(c.runs, c.shift, 31, [&] { return ewma_detector(lambda, c.limit); })
                   : monte_carlo_arl(c.runs, c.shift, 32, [&] { return cusum_detector(k, c.limit); });
        // Out of control the run length varies much less than its mean, so
        // the same tolerance is generous there.
        EXPECT_NEAR(measured / reference, 1, tolerance(c.runs)) << expression << ": " << measured;
    }
}

TEST(ProcessControlReference, ShippedParametersKeepAHealthyStationQuiet) {
    // 1,664 nodes, each with an EWMA and a CUSUM, judged against a baseline
    // learned from the shipped number of runs: fewer than one false alarm
    // in 1,000 runs of a healthy station, and more than 2,000 runs between
    // them with a known baseline.
    const DriftSettings shipped;
    const DriftParameters &p = shipped.parameters;
    char command[512];
    std::snprintf(command, sizeof command, "Rscript %s/tests/analysis/family_run_length.R %d %.17g %.17g %.17g %.17g 2>&1",
                  QUILLFEN_SOURCE_DIR, shipped.baselineRuns, p.ewma.lambda, p.ewma.width, p.cusum.k, p.cusum.h);
    const testing::CommandResult result = testing::run_command(command);
    ASSERT_EQ(result.status, 0) << result.out;
    double learned = 0, known = 0;
    ASSERT_EQ(std::sscanf(result.out.c_str(),
                          "baseline %*d runs: station runs between false alarms %lf (known baseline %lf",
                          &learned, &known),
              2)
        << result.out;
    EXPECT_GT(learned, 2000) << result.out;
    EXPECT_GT(known, 5000) << result.out;
}

TEST(ProcessControlReference, CapabilityMatchesR) {
    // 30 values over six days of five; R computes the same figures from
    // their definitions.
    const std::vector<double> values = {
        15980, 16012, 15995, 16030, 16001, 16044, 16020, 16051, 16009, 16033,
        15970, 15991, 15962, 16004, 15988, 16065, 16040, 16078, 16052, 16047,
        16010, 15999, 16025, 16003, 16018, 15940, 15972, 15951, 15990, 15966};
    std::vector<int64_t> days;
    std::string rValues, rDays;
    for (size_t i = 0; i < values.size(); ++i) {
        days.push_back(int64_t(i / 5));
        rValues += (i ? "," : "") + std::to_string(int(values[i]));
        rDays += (i ? "," : "") + std::to_string(i / 5);
    }
    const std::string r =
        "x <- c(" + rValues + "); g <- c(" + rDays + "); lo <- 15900; hi <- 16150; n <- length(x); "
        "c4 <- function(m) sqrt(2 / (m - 1)) * gamma(m / 2) / gamma((m - 1) / 2); "
        "df <- sum(tapply(x, g, length) - 1); "
        "pooled <- sqrt(sum(tapply(x, g, function(v) sum((v - mean(v))^2))) / df) / c4(df + 1); "
        "mr <- mean(abs(diff(x))) / 1.128; s <- sd(x); m <- mean(x); "
        "cpk <- min(hi - m, m - lo) / (3 * pooled); "
        "cat(m, s, pooled, mr, (hi - lo) / (6 * pooled), cpk, (hi - lo) / (6 * s), "
        "min(hi - m, m - lo) / (3 * s), cpk - qnorm(0.95) * sqrt(1 / (9 * n) + cpk^2 / (2 * (n - 1))), "
        "mean(x >= lo & x <= hi), sep = \" \")";
    const std::vector<double> want = r_numbers(r);
    ASSERT_EQ(want.size(), 10u);
    const Capability c = capability(values, days, {15900, 16150});
    ASSERT_TRUE(c.reason.empty()) << c.reason;
    ASSERT_EQ(c.withinMethod, WithinSigmaMethod::PooledSubgroups);
    const double got[] = {c.mean, *c.overallSigma, *c.withinSigma, *moving_range_sigma(values),
                          *c.cp,  *c.cpk,          *c.pp,          *c.ppk,
                          *c.cpkLower95, c.insideShare};
    const char *names[] = {"mean", "overall sigma", "pooled sigma", "moving-range sigma", "Cp",
                           "Cpk", "Pp", "Ppk", "Cpk lower 95%", "inside"};
    for (size_t i = 0; i < 10; ++i)
        EXPECT_NEAR(got[i], want[i], 1e-6 * std::max(1.0, std::fabs(want[i]))) << names[i];
}

}  // namespace
}  // namespace quillfen::analysis
