/*
 * Colours failure counts relative to the map's worst node. A caller takes the maximum from
 * most_failures and passes it to both failure_colour and failure_legend.
 */
#include "mapview/failure_scale.h"

#include <algorithm>
#include <cmath>

namespace quillfen {
namespace {

constexpr Rgb CALM{226, 236, 226};
// The ramp for one failure up to the most: pale yellow, orange, red.
constexpr Rgb RAMP[] = {{255, 236, 150}, {247, 150, 50}, {204, 24, 24}};

uint8_t mix(uint8_t a, uint8_t b, double t) {
    return uint8_t(std::lround(a + (double(b) - double(a)) * t));
}

}  // namespace

Rgb failure_colour(int64_t failures, int64_t most) {
    if (failures <= 0 || most <= 0)
        return CALM;
    // With most == 1 the division below would be by zero, so a single failure is already red.
    if (most == 1 || failures >= most)
        return RAMP[2];
    // 1 failure sits at the pale end, `most` at red.
    const double t = double(failures - 1) / double(most - 1) * 2;
    // The two ramp segments share t from 0 to 2. For 4 failures of 9, t is 0.75: three quarters
    // from yellow to orange, {249, 172, 75}. The cap keeps segment + 1 inside RAMP.
    const int segment = std::min(int(t), 1);
    const double within = t - segment;
    const Rgb &from = RAMP[segment], &to = RAMP[segment + 1];
    return Rgb{mix(from.r, to.r, within), mix(from.g, to.g, within), mix(from.b, to.b, within)};
}

std::vector<FailureLegendStop> failure_legend(int64_t most) {
    std::vector<FailureLegendStop> stops;
    const int64_t top = std::max<int64_t>(most, 0);
    const int64_t steps = std::min<int64_t>(top, 4);
    for (int64_t i = 0; i <= steps; ++i) {
        // Adding half of steps rounds to the nearest count: a top of 10 gives 0, 3, 5, 8, 10.
        const int64_t count = steps ? (top * i + steps / 2) / steps : 0;
        if (stops.empty() || stops.back().failures != count)
            stops.push_back({count, failure_colour(count, top)});
    }
    return stops;
}

int64_t most_failures(const MapData &failures) {
    int64_t most = 0;
    for (int c = 0; c < failures.cols; ++c)
        for (int r = 0; r < failures.rows; ++r)
            most = std::max<int64_t>(most, failures.value[c][r]);
    return most;
}

}  // namespace quillfen
