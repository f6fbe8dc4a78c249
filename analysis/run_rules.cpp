/*
 * Finds patterns in standardised chart points by testing a table of rules against a short history.
 * A preset supplies the rules, and settings may change them one parameter at a time, each change
 * being checked before it is stored. The monitor then takes points oldest first, keeps the newest
 * at the front of its history and answers with a bit mask of the rules that fired. The chart
 * search feeds it a whole series and joins a rule's consecutive firings into one violation.
 */
#include "analysis/run_rules.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace quillfen::analysis {

namespace {

RunRule rule(const char *id, RuleKind kind, int count, int window, double sigmas) {
    RunRule r;
    r.id = id;
    r.kind = kind;
    r.count = count;
    r.window = window;
    r.sigmas = sigmas;
    // Comes last, since the text is built from the fields set above.
    r.text = describe_rule(r);
    return r;
}

// %g drops trailing zeros, giving "2" or "1.5" where std::to_string would give "2.000000".
std::string number(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

// The longest pattern any rule may look back on; keeps a monitor's memory small.
constexpr int MOST_POINTS = 100;

}  // namespace

std::vector<RunRule> western_electric_rules() {
    return {
        rule("we1", RuleKind::BeyondSameSide, 1, 1, 3),
        rule("we2", RuleKind::BeyondSameSide, 2, 3, 2),
        rule("we3", RuleKind::BeyondSameSide, 4, 5, 1),
        rule("we4", RuleKind::SameSide, 8, 8, 0),
    };
}

std::vector<RunRule> nelson_rules() {
    return {
        rule("n1", RuleKind::BeyondSameSide, 1, 1, 3),
        rule("n2", RuleKind::SameSide, 9, 9, 0),
        rule("n3", RuleKind::Trend, 6, 6, 0),
        rule("n4", RuleKind::Alternating, 14, 14, 0),
        rule("n5", RuleKind::BeyondSameSide, 2, 3, 2),
        rule("n6", RuleKind::BeyondSameSide, 4, 5, 1),
        rule("n7", RuleKind::Within, 15, 15, 1),
        rule("n8", RuleKind::Outside, 8, 8, 1),
    };
}

bool parse_rule_preset(const std::string &name, std::vector<RunRule> *rules) {
    if (name == "western-electric" || name == "we") {
        *rules = western_electric_rules();
        return true;
    }
    if (name == "nelson") {
        *rules = nelson_rules();
        return true;
    }
    return false;
}

std::string describe_rule(const RunRule &r) {
    const std::string n = std::to_string(r.count);
    const std::string s = number(r.sigmas) + " sigma";
    switch (r.kind) {
    case RuleKind::BeyondSameSide:
        if (r.count == 1 && r.window == 1) return "1 point beyond " + s;
        return n + " of " + std::to_string(r.window) + " beyond " + s + " on one side";
    case RuleKind::SameSide: return n + " in a row on one side of the centre";
    case RuleKind::Trend: return n + " in a row rising or falling";
    case RuleKind::Alternating: return n + " in a row alternating up and down";
    case RuleKind::Within: return n + " in a row within " + s;
    case RuleKind::Outside: return n + " in a row beyond " + s + " on either side";
    }
    return "";
}

std::string check_rule(const RunRule &r) {
    // A trend or alternation needs at least 3 points: two steps to compare. Fires also reads
    // recent_[1] for a trend, which a count of 1 would not guarantee.
    const int least = r.kind == RuleKind::Trend || r.kind == RuleKind::Alternating ? 3 : 1;
    if (r.count < least || r.count > MOST_POINTS)
        return "rule " + r.id + ": count " + std::to_string(r.count) + " is out of range " +
               std::to_string(least) + ".." + std::to_string(MOST_POINTS);
    if (r.kind == RuleKind::BeyondSameSide && (r.window < r.count || r.window > MOST_POINTS))
        return "rule " + r.id + ": window " + std::to_string(r.window) + " is out of range " +
               std::to_string(r.count) + ".." + std::to_string(MOST_POINTS);
    const bool usesSigmas = r.kind == RuleKind::BeyondSameSide || r.kind == RuleKind::Within ||
                            r.kind == RuleKind::Outside;
    // Written as a negation so that NaN, which fails every comparison, is refused too.
    if (usesSigmas && !(r.sigmas > 0 && r.sigmas <= 6))
        return "rule " + r.id + ": sigmas " + number(r.sigmas) + " is out of range 0..6";
    return "";
}

std::string adjust_rule(std::vector<RunRule> &rules, const std::string &setting) {
    // The first dot ends the id, so a decimal value is left whole: "we2.sigmas=2.5" splits at
    // positions 3 and 10 into we2, sigmas and 2.5.
    const size_t dot = setting.find('.');
    const size_t equals = setting.find('=');
    if (dot == std::string::npos || equals == std::string::npos || equals < dot)
        return "rule setting '" + setting + "' is not ID.PARAMETER=VALUE";
    const std::string id = setting.substr(0, dot);
    const std::string parameter = setting.substr(dot + 1, equals - dot - 1);
    const std::string text = setting.substr(equals + 1);
    auto found = std::find_if(rules.begin(), rules.end(), [&](const RunRule &r) { return r.id == id; });
    if (found == rules.end()) return "no rule '" + id + "' in these rules";
    char *end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    // strtod reads an empty text as 0 and stops quietly at trailing characters, so both are tested
    // here, along with infinities and NaN.
    if (text.empty() || *end || !std::isfinite(value))
        return "rule " + id + ": '" + text + "' is not a number";
    // Edited as a copy, so a refused value leaves the caller's rule untouched.
    RunRule changed = *found;
    if (parameter == "count" || parameter == "window") {
        // The size limit comes before the cast, because converting a double that int cannot hold
        // is undefined.
        if (value != std::floor(value) || std::fabs(value) > 1e6)
            return "rule " + id + ": " + parameter + " must be a whole number";
        (parameter == "count" ? changed.count : changed.window) = int(value);
        // In-a-row rules keep window equal to count, as in the presets, so lowering a count also
        // lets the monitor remember less.
        if (parameter == "count" && changed.kind != RuleKind::BeyondSameSide) changed.window = changed.count;
    } else if (parameter == "sigmas") {
        changed.sigmas = value;
    } else {
        return "rule " + id + ": unknown parameter '" + parameter + "' (count, window, sigmas)";
    }
    // Each setting must be valid by itself: raising we2's count to 4 while its window is 3 is
    // refused, so the window has to be widened first.
    const std::string problem = check_rule(changed);
    if (!problem.empty()) return problem;
    changed.text = describe_rule(changed);
    *found = changed;
    return "";
}

// Expects rules that satisfy check_rule. The history is as long as the longest look-back: 8 points
// for the Western Electric preset, 15 for Nelson.
RunRuleMonitor::RunRuleMonitor(std::vector<RunRule> rules) : rules_(std::move(rules)) {
    for (const RunRule &r : rules_)
        memory_ = std::max(memory_, size_t(std::max(r.count, r.window)));
}

uint32_t RunRuleMonitor::Add(double z) {
    recent_.push_front(z);
    if (recent_.size() > memory_) recent_.pop_back();
    uint32_t fired = 0;
    // The mask has 32 bits, and shifting by 32 or more would be undefined, so rules from index 32
    // on are not judged.
    for (size_t i = 0; i < rules_.size() && i < 32; ++i)
        if (Fires(rules_[i])) fired |= 1u << i;
    return fired;
}

bool RunRuleMonitor::Fires(const RunRule &r) const {
    const size_t count = size_t(r.count);
    switch (r.kind) {
    case RuleKind::BeyondSameSide: {
        // The newest point must be one of them, so a pattern is reported
        // where it completes and not again for an unrelated point after it.
        const double newest = recent_[0];
        // Beyond is strict: a point at exactly 3 does not break a 3 sigma rule.
        if (std::fabs(newest) <= r.sigmas) return false;
        const bool high = newest > 0;
        // Early in a chart the window is whatever has arrived, so 2 of 3 can fire on the second
        // point.
        const size_t window = std::min(recent_.size(), size_t(r.window));
        size_t beyond = 0;
        for (size_t i = 0; i < window; ++i)
            if (high ? recent_[i] > r.sigmas : recent_[i] < -r.sigmas) ++beyond;
        return beyond >= count;
    }
    case RuleKind::SameSide: {
        if (recent_.size() < count) return false;
        // A point exactly on the centre belongs to neither side, so it ends the row.
        const bool high = recent_[0] > 0;
        for (size_t i = 0; i < count; ++i)
            if (high ? !(recent_[i] > 0) : !(recent_[i] < 0)) return false;
        return true;
    }
    case RuleKind::Trend: {
        if (recent_.size() < count) return false;
        // The newest step sets the direction the older ones must share; two equal points break the
        // trend.
        const bool rising = recent_[0] > recent_[1];
        for (size_t i = 0; i + 1 < count; ++i)
            if (rising ? !(recent_[i] > recent_[i + 1]) : !(recent_[i] < recent_[i + 1])) return false;
        return true;
    }
    case RuleKind::Alternating: {
        if (recent_.size() < count) return false;
        for (size_t i = 0; i + 2 < count; ++i) {
            const double step = recent_[i] - recent_[i + 1];
            const double before = recent_[i + 1] - recent_[i + 2];
            // Neighbouring steps must differ in sign: 1, -1, 2 gives steps of -2 and 3, product
            // -6. Equal points give 0 and fail.
            if (!(step * before < 0)) return false;
        }
        return true;
    }
    case RuleKind::Within:
    case RuleKind::Outside: {
        if (recent_.size() < count) return false;
        for (size_t i = 0; i < count; ++i) {
            // A point at exactly the limit is not within, so it breaks Within but continues
            // Outside.
            const bool within = std::fabs(recent_[i]) < r.sigmas;
            if (within != (r.kind == RuleKind::Within)) return false;
        }
        return true;
    }
    }
    return false;
}

// For a windowed rule, walks back to the point that brought the tally up to count. With 2 of 3
// beyond 2 and points 2.5, 0.3, 2.2, the second hit is at index 2, so the span is 3.
int RunRuleMonitor::Span(size_t index) const {
    const RunRule &r = rules_[index];
    if (r.kind != RuleKind::BeyondSameSide) return r.count;
    const bool high = recent_[0] > 0;
    const size_t window = std::min(recent_.size(), size_t(r.window));
    int span = 1;
    int beyond = 0;
    for (size_t i = 0; i < window && beyond < r.count; ++i)
        if (high ? recent_[i] > r.sigmas : recent_[i] < -r.sigmas) {
            ++beyond;
            span = int(i) + 1;
        }
    return span;
}

std::vector<RuleViolation> find_violations(const std::vector<double> &z,
                                           const std::vector<RunRule> &rules) {
    RunRuleMonitor monitor(rules);
    std::vector<RuleViolation> violations;
    // The violation each rule is extending, while its pattern lasts.
    std::vector<long> open(rules.size(), -1);
    for (size_t point = 0; point < z.size(); ++point) {
        const uint32_t fired = monitor.Add(z[point]);
        for (size_t i = 0; i < rules.size() && i < 32; ++i) {
            if (!(fired & (1u << i))) {
                // One point without a firing closes the violation; a later firing starts a new
                // one.
                open[i] = -1;
                continue;
            }
            // A span never exceeds the points seen, so this cannot go below zero: point 10 with
            // span 3 starts at 8.
            const size_t first = point + 1 - size_t(monitor.Span(i));
            if (open[i] < 0) {
                // Held as an index, because push_back may move the violations in memory.
                open[i] = long(violations.size());
                violations.push_back({i, rules[i].id, {}, point});
            }
            std::vector<size_t> &points = violations[size_t(open[i])].points;
            // Adds only points not yet listed. An 8-in-a-row rule firing at point 7 lists 0 to 7;
            // firing again at 8, its span starts at 1 but only 8 is added.
            const size_t from = points.empty() ? first : std::max(first, points.back() + 1);
            for (size_t p = from; p <= point; ++p) points.push_back(p);
        }
    }
    // Violations were appended in firing order, and a long pattern fires well after it began. Each
    // has at least one point, so front() is valid, and ties keep their firing order.
    std::stable_sort(violations.begin(), violations.end(),
                     [](const RuleViolation &a, const RuleViolation &b) {
                         return a.points.front() < b.points.front();
                     });
    return violations;
}

}  // namespace quillfen::analysis
