// Run rules: patterns in a control chart's standardised points (z, in
// sigmas from the centre) that a stable process rarely shows. Rules are data
// (a kind and its parameters), gathered into the Western Electric (4 rules)
// and Nelson (8 rules) presets, each parameter adjustable. A monitor judges
// one point at a time, so the same engine serves a whole chart and a run
// just recorded. Pure functions.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

namespace quillfen::analysis {

enum class RuleKind {
    BeyondSameSide,  // `count` of the last `window` points beyond `sigmas` on one side
    SameSide,        // `count` points in a row on one side of the centre
    Trend,           // `count` points in a row steadily rising or falling
    Alternating,     // `count` points in a row alternating up and down
    Within,          // `count` points in a row within `sigmas` of the centre
    Outside,         // `count` points in a row beyond `sigmas`, either side
};

struct RunRule {
    std::string id;    // short name to adjust it by: "we1".."we4", "n1".."n8"
    std::string text;  // what it looks for, e.g. "2 of 3 beyond 2 sigma on one side"
    RuleKind kind = RuleKind::BeyondSameSide;
    int count = 1;
    int window = 1;  // BeyondSameSide only; the others use count
    double sigmas = 3;
};

std::vector<RunRule> western_electric_rules();
std::vector<RunRule> nelson_rules();

// "western-electric" (or "we"), "nelson"; false for anything else.
bool parse_rule_preset(const std::string &name, std::vector<RunRule> *rules);

// Applies "ID.PARAMETER=VALUE" (PARAMETER: count, window or sigmas), e.g.
// "n2.count=7". Returns what is wrong in one line, or "" when applied; the
// rules stay as they were on an error.
std::string adjust_rule(std::vector<RunRule> &rules, const std::string &setting);

// What is wrong with a rule's parameters in one line, or "".
std::string check_rule(const RunRule &rule);

// The rule's description from its parameters.
std::string describe_rule(const RunRule &rule);

// Judges points one by one; remembers only the few points the rules look back on.
class RunRuleMonitor {
public:
    explicit RunRuleMonitor(std::vector<RunRule> rules);

    // Adds the next point and returns a bit per rule (bit i: rules[i]) that
    // the point completes. A rule keeps firing while its pattern lasts.
    uint32_t Add(double z);

    const std::vector<RunRule> &rules() const { return rules_; }
    // How many points back rule i's current pattern starts, counting the
    // newest as 1 (valid right after Add fired it).
    int Span(size_t rule) const;
    void Reset() { recent_.clear(); }

private:
    bool Fires(const RunRule &rule) const;

    std::vector<RunRule> rules_;
    size_t memory_ = 1;
    std::deque<double> recent_;  // newest first
};

// One violation: a rule whose pattern lasted over these points (indices in
// the chart, ascending; overlapping firings of one rule merge into one).
struct RuleViolation {
    size_t rule = 0;  // index into the rules
    std::string ruleId;
    std::vector<size_t> points;
    size_t signalled = 0;  // the point at which the rule first fired
};

// Every violation over a chart's standardised points, in the order they began.
std::vector<RuleViolation> find_violations(const std::vector<double> &z,
                                           const std::vector<RunRule> &rules);

}  // namespace quillfen::analysis
