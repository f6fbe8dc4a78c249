/*
 * Turns capability rows or a drift map into a grid of bands and short cell texts, with a legend
 * and a caption. Both builders format their numbers through cell_figure, so the two maps round
 * alike. Entry i of the bands and entry i of the texts belong to the same node.
 */
#include "analysis/band_maps.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace quillfen::analysis {

std::string cell_figure(double value) {
    if (std::isnan(value)) return "";
    // The thresholds sit where rounding would widen the text: 9.96 prints as "10", not "10.0", and
    // 99.6 as ">99", not "100".
    if (value >= 99.5) return ">99";
    char text[16];
    std::snprintf(text, sizeof text, value < 9.95 ? "%.1f" : "%.0f", value);
    return text;
}

BandMap cpk_band_map(const std::vector<CharacteristicCapability> &rows, const std::string &station) {
    BandMap map;
    // The size must be final before a cell is filled, since the index depends on yLines: with 10
    // of them, node (2, 3) is cell 23.
    for (const CharacteristicCapability &row : rows)
        if (row.x >= 0 && row.station == station) {
            map.xLines = std::max(map.xLines, row.x + 1);
            map.yLines = std::max(map.yLines, row.y + 1);
        }
    map.bands.assign(size_t(map.xLines) * size_t(map.yLines), NodeBand::None);
    map.texts.assign(map.bands.size(), "");
    int64_t runs = 0;
    for (const CharacteristicCapability &row : rows) {
        if (row.x < 0 || row.station != station) continue;
        const size_t i = size_t(row.x) * size_t(map.yLines) + size_t(row.y);
        const double cpk = row.capability.cpk.value_or(NAN);
        map.bands[i] = cpk_band(cpk);
        map.texts[i] = cell_figure(cpk);
        runs = std::max(runs, row.capability.n);
    }
    map.legend = cpk_legend();
    map.caption = "Cpk per node over " + std::to_string(runs) + " runs of " + station;
    return map;
}

BandMap drift_band_map(const DriftMap &drift, const std::string &station) {
    BandMap map;
    map.xLines = drift.xLines;
    map.yLines = drift.yLines;
    // alarm must be as long as used. A share of 0.42 shows as "42", one of 1.2 as ">99".
    for (size_t i = 0; i < drift.used.size(); ++i) {
        map.bands.push_back(drift_band(drift.used[i], drift.alarm[i]));
        map.texts.push_back(cell_figure(drift.used[i] * 100));
    }
    map.legend = drift_legend();
    map.caption = "% of the alarm limit used on " + station + ", " + std::to_string(drift.runs) +
                  " runs since the baseline";
    return map;
}

}  // namespace quillfen::analysis
