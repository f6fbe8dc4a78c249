// The bands of the capability and drift maps at and around their edges.
#include "mapview/band_scale.h"

#include <gtest/gtest.h>

#include <cmath>

namespace quillfen {
namespace {

TEST(BandScale, CpkAndDriftBandsAtTheirEdges) {
    const std::pair<double, NodeBand> cpk[] = {
        {2.5, NodeBand::Calm},  {1.67, NodeBand::Calm},  {1.669, NodeBand::Watch}, {1.33, NodeBand::Watch},
        {1.329, NodeBand::Poor}, {1.0, NodeBand::Poor},  {0.999, NodeBand::Alarm}, {-3, NodeBand::Alarm},
        {NAN, NodeBand::None},
    };
    for (const auto &[value, band] : cpk) EXPECT_EQ(cpk_band(value), band) << value;
    const std::tuple<double, bool, NodeBand> drift[] = {
        {0.0, false, NodeBand::Calm},  {0.49, false, NodeBand::Calm},  {0.5, false, NodeBand::Watch},
        {0.8, false, NodeBand::Poor},  {1.0, false, NodeBand::Alarm},  {0.1, true, NodeBand::Alarm},
        {NAN, false, NodeBand::None},
    };
    for (const auto &[used, alarm, band] : drift) EXPECT_EQ(drift_band(used, alarm), band) << used << alarm;
    // Every band its own colour, and each legend names all five.
    const NodeBand all[] = {NodeBand::None, NodeBand::Calm, NodeBand::Watch, NodeBand::Poor, NodeBand::Alarm};
    for (NodeBand a : all)
        for (NodeBand b : all)
            if (a != b) {
                EXPECT_FALSE(band_colour(a) == band_colour(b));
            }
    EXPECT_EQ(cpk_legend().size(), 5u);
    EXPECT_EQ(drift_legend().size(), 5u);
}

}  // namespace
}  // namespace quillfen
