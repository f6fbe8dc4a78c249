/*
 * Updates one characteristic's EWMA and CUSUM sums with each standardised value and tells which of
 * them is beyond its limit. The only history is the DriftState the caller keeps, so values must
 * come in run order and each only once. The signal is worked out anew each time and repeats for as
 * long as a statistic stays beyond its limit.
 */
#include "analysis/drift.h"

#include <cmath>
#include <cstdio>

namespace quillfen::analysis {

std::string check_drift_parameters(const DriftParameters &p) {
    char text[128];
    // The ranges are tested negated so that NaN, which fails every comparison, is refused too.
    if (!(p.ewma.lambda > 0 && p.ewma.lambda <= 1)) {
        std::snprintf(text, sizeof text, "EWMA lambda %g is out of range (0, 1]", p.ewma.lambda);
        return text;
    }
    if (!(p.ewma.width > 0 && p.ewma.width <= 10)) {
        std::snprintf(text, sizeof text, "EWMA L %g is out of range (0, 10]", p.ewma.width);
        return text;
    }
    if (!(p.cusum.k >= 0 && p.cusum.k <= 5)) {
        std::snprintf(text, sizeof text, "CUSUM k %g is out of range [0, 5]", p.cusum.k);
        return text;
    }
    if (!(p.cusum.h > 0 && p.cusum.h <= 100)) {
        std::snprintf(text, sizeof text, "CUSUM h %g is out of range (0, 100]", p.cusum.h);
        return text;
    }
    return "";
}

// With lambda 0.1 and L 5.4 this is 5.4 * sqrt(0.1 / 1.9), about 1.24 sigmas.
double ewma_limit(const EwmaParameters &ewma) {
    return ewma.width * std::sqrt(ewma.lambda / (2 - ewma.lambda));
}

double ewma_step(double previous, double value, double lambda) {
    return lambda * value + (1 - lambda) * previous;
}

const char *drift_direction_name(DriftDirection direction) {
    switch (direction) {
    case DriftDirection::Up: return "up";
    case DriftDirection::Down: return "down";
    case DriftDirection::None: break;
    }
    return "-";
}

DriftSignal drift_update(DriftState &s, double z, const DriftParameters &p) {
    // A value that is not a number would stay in the sums for good.
    if (!std::isfinite(z)) return {};
    ++s.runs;
    s.ewma = ewma_step(s.ewma, z, p.ewma.lambda);
    // With k 0.5 a steady z of 2 adds 1.5 a run, so C+ reaches 16.5 and passes h 16 on the 11th
    // run.
    const double up = std::fmax(0.0, s.cusumUp + z - p.cusum.k);
    const double down = std::fmax(0.0, s.cusumDown - z - p.cusum.k);
    // This compares with the previous sums, so it has to come before they are overwritten below.
    if (up > 0 && s.cusumUp == 0) s.upSince = s.runs;
    if (down > 0 && s.cusumDown == 0) s.downSince = s.runs;
    s.cusumUp = up;
    s.cusumDown = down;
    if (up == 0) s.upSince = 0;
    if (down == 0) s.downSince = 0;

    DriftSignal signal;
    const double limit = ewma_limit(p.ewma);
    if (s.ewma > limit) signal.ewma = DriftDirection::Up;
    if (s.ewma < -limit) signal.ewma = DriftDirection::Down;
    if (up > p.cusum.h) {
        signal.cusum = DriftDirection::Up;
        signal.changeRun = s.upSince;
    } else if (down > p.cusum.h) {
        signal.cusum = DriftDirection::Down;
        signal.changeRun = s.downSince;
    }
    return signal;
}

}  // namespace quillfen::analysis
