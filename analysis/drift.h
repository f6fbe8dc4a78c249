// Drift detection for one characteristic against its baseline (mean,
// sigma): an EWMA and a two-sided tabular CUSUM over the run sequence, kept
// as a small state that each new value updates in constant time. Both work
// on the standardised value z = (x - mean) / sigma. Pure functions.
#pragma once

#include <cstdint>
#include <string>

namespace quillfen::analysis {

struct EwmaParameters {
    double lambda = 0.1;  // weight of the newest value, 0 < lambda <= 1
    double width = 5.4;   // L: limits at +-L asymptotic EWMA sigmas
};

struct CusumParameters {
    double k = 0.5;  // reference value (allowance), in sigmas
    double h = 16;   // decision interval, in sigmas
};

// The parameters a station runs with for every node. A station watches 1,664
// nodes with two statistics each, so each one needs an in-control run length
// in the tens of millions for the whole station to stay quiet: EWMA lambda
// 0.1, L 5.4 and CUSUM k 0.5, h 16 give a healthy station about 2,600 runs
// between false alarms against a baseline learned from 500 runs (about 6,900
// against a known one). What they cost in detection delay: analysis/README.md.
struct DriftParameters {
    EwmaParameters ewma;
    CusumParameters cusum;
};

// What is wrong with the parameters in one line, or "".
std::string check_drift_parameters(const DriftParameters &parameters);

// The EWMA's asymptotic control limit in sigmas of the values:
// L * sqrt(lambda / (2 - lambda)).
double ewma_limit(const EwmaParameters &ewma);

// The EWMA statistic in the units of the values, started at the centre.
// On the NIST/SEMATECH form: z_t = lambda x_t + (1 - lambda) z_{t-1}.
double ewma_step(double previous, double value, double lambda);

enum class DriftDirection : int8_t { None = 0, Up = 1, Down = -1 };
const char *drift_direction_name(DriftDirection direction);  // "up", "down", "-"

// The state of one characteristic; small and plain so that a store can keep
// one row per node.
struct DriftState {
    int64_t runs = 0;      // values seen since the baseline
    double ewma = 0;       // in sigmas from the baseline mean
    double cusumUp = 0;    // C+, in sigmas
    double cusumDown = 0;  // C-, in sigmas
    int64_t upSince = 0;   // the run (1 = first after the baseline) where C+ last left 0
    int64_t downSince = 0;
};

struct DriftSignal {
    DriftDirection ewma = DriftDirection::None;
    DriftDirection cusum = DriftDirection::None;
    // The run where the shift most likely began: where the signalling
    // CUSUM last left 0 (0 when the CUSUM does not signal).
    int64_t changeRun = 0;

    bool Any() const { return ewma != DriftDirection::None || cusum != DriftDirection::None; }
    DriftDirection Direction() const { return cusum != DriftDirection::None ? cusum : ewma; }
};

// Takes the next standardised value into the state and says what signals;
// a value that is not finite is ignored.
DriftSignal drift_update(DriftState &state, double z, const DriftParameters &parameters);

}  // namespace quillfen::analysis
