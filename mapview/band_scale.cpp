/*
 * Turns a capability index or a used share of a drift limit into a band, and a band into its
 * colour. The legend texts repeat the thresholds in words, so a changed threshold has to be
 * changed in both places.
 */
#include "mapview/band_scale.h"

#include <cmath>

namespace quillfen {

Rgb band_colour(NodeBand band) {
    switch (band) {
    case NodeBand::Calm: return {214, 232, 214};
    case NodeBand::Watch: return {255, 226, 120};
    case NodeBand::Poor: return {245, 150, 50};
    case NodeBand::Alarm: return {204, 24, 24};
    case NodeBand::None: break;
    }
    return {170, 170, 170};
}

NodeBand cpk_band(double cpk) {
    // NaN fails each >= test below and would end as Alarm, so it is caught first.
    if (std::isnan(cpk)) return NodeBand::None;
    if (cpk >= 1.67) return NodeBand::Calm;
    if (cpk >= 1.33) return NodeBand::Watch;
    if (cpk >= 1.0) return NodeBand::Poor;
    return NodeBand::Alarm;
}

NodeBand drift_band(double used, bool alarm) {
    // Tested before NaN so that an active alarm shows even when the node has no figure.
    if (alarm || used >= 1) return NodeBand::Alarm;
    if (std::isnan(used)) return NodeBand::None;
    if (used >= 0.8) return NodeBand::Poor;
    if (used >= 0.5) return NodeBand::Watch;
    return NodeBand::Calm;
}

std::vector<BandLegendEntry> cpk_legend() {
    return {{NodeBand::Calm, "Cpk 1.67 or more"},
            {NodeBand::Watch, "1.33-1.67"},
            {NodeBand::Poor, "1.0-1.33"},
            {NodeBand::Alarm, "below 1.0"},
            {NodeBand::None, "no index"}};
}

std::vector<BandLegendEntry> drift_legend() {
    return {{NodeBand::Calm, "below half its limit"},
            {NodeBand::Watch, "half"},
            {NodeBand::Poor, "80%"},
            {NodeBand::Alarm, "alarm"},
            {NodeBand::None, "no baseline yet"}};
}

}  // namespace quillfen
