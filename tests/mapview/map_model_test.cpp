// The map model: record limits, the reference, the range check, the colour
// scale and the mouse toggles.
#include "mapview/map_model.h"

#include <gtest/gtest.h>

#include <memory>

namespace quillfen {
namespace {

// Drives the map model through its setters and compares what it then holds, read either node by
// node or from a copy of the whole live record. The helpers build a uniformly filled input record
// and fetch that copy. Order matters in these tests: taking values also takes the record's size,
// while taking states leaves the size alone.
std::unique_ptr<MapData> record(int cols, int rows, int32_t value) {
    auto data = std::make_unique<MapData>();
    data->cols = cols;
    data->rows = rows;
    // Fills the whole array, not just cols x rows, so anything copied from beyond the stated size
    // shows up as a wrong value or state.
    for (int c = 0; c < MAP_MAX_COLS; ++c)
        for (int r = 0; r < MAP_MAX_ROWS; ++r) {
            data->value[c][r] = value;
            data->state[c][r] = NODE_TOUCHED;
        }
    return data;
}

// The copy shows the model at the moment of the call, so it has to be fetched after the setters
// under test.
std::unique_ptr<MapData> live_of(const MapModel &model) {
    auto data = std::make_unique<MapData>();
    model.CopyLive(data.get());
    return data;
}

// Columns may reach 64 and rows 100. The 100 x 32 case would pass if the two limits were swapped.
TEST(MapModelTest, RecordsBeyondTheGridsAreRefusedWhole) {
    struct Case {
        int cols, rows;
        bool taken;
    };
    const Case cases[] = {
        {52, 32, true},   {64, 100, true},   {64, 101, false}, {101, 32, false},
        {65, 32, false},  {100, 32, false},  {52, 0, true},    {-1, 32, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.cols << " x " << c.rows);
        MapModel model;
        model.SetSize(52, 32);
        auto values = record(c.cols, c.rows, 777);
        model.SetValues(*values);
        model.SetStates(*values);
        auto live = live_of(model);
        if (c.taken) {
            EXPECT_EQ(live->cols, c.cols);
            EXPECT_EQ(live->rows, c.rows);
            // A record without rows is taken for its size, but none of its values: slot 0 stays 0
            // although the record holds 777 there.
            EXPECT_EQ(live->value[c.cols - 1][c.rows > 0 ? c.rows - 1 : 0], c.rows > 0 ? 777 : 0);
        } else {
            // The size set beforehand must survive, which tells a refusal from a record clipped to
            // fit.
            EXPECT_EQ(live->cols, 52);
            EXPECT_EQ(live->rows, 32);
            EXPECT_EQ(live->value[0][0], 0);
            EXPECT_EQ(live->state[0][0], NODE_NORMAL);
        }
    }
}

TEST(MapModelTest, SetStatesKeepsTheSizeAndSkipsEmptyRecords) {
    MapModel model;
    model.SetSize(52, 32);
    model.SetStates(*record(10, 4, 0));
    EXPECT_EQ(model.Rows(), 32);
    EXPECT_EQ(model.Cols(), 52);
    // Node (9, 3) is the last one inside the 10 x 4 record; the next two are its first neighbours
    // outside, touched in the record's array but not to be copied.
    EXPECT_EQ(model.State(9, 3), NODE_TOUCHED);
    EXPECT_EQ(model.State(10, 3), NODE_NORMAL);
    EXPECT_EQ(model.State(9, 4), NODE_NORMAL);

    model.SetStates(*record(52, 0, 0));
    EXPECT_EQ(model.State(20, 20), NODE_NORMAL);
}

TEST(MapModelTest, ValuesAreTakenAgainstAZeroReference) {
    MapModel model;
    model.SetSize(52, 32);
    model.ResetReference();
    auto values = record(52, 32, 15000);
    // A negative value must come through unchanged, not cut to 0.
    values->value[51][31] = -42;
    model.SetValues(*values);
    auto live = live_of(model);
    EXPECT_EQ(live->value[0][0], 15000);
    EXPECT_EQ(live->value[51][31], -42);
    // States and range come from elsewhere, not from the record.
    EXPECT_EQ(live->state[0][0], NODE_NORMAL);
    // record() sets no range, so this one is the model's own.
    EXPECT_EQ(live->rangeMax, 65535);
    EXPECT_EQ(live->rangeMin, 0);
}

// Bit 1 means a normal node above 18000, bit 2 one below 14000, and both give 3. The limits
// themselves are still in range.
TEST(MapModelTest, RangeFlagsLookAtNormalNodesOnly) {
    struct Case {
        int32_t high, low;
        int16_t highState;
        int expected;
    };
    const Case cases[] = {
        {18001, 13999, NODE_NORMAL, 3},
        {18000, 14000, NODE_NORMAL, 0},
        {18001, 14000, NODE_NORMAL, 1},
        {18000, 13999, NODE_NORMAL, 2},
        {20000, 14000, NODE_MASKED, 0},
        {20000, 14000, NODE_TOUCHED, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.high << " / " << c.low << " state " << c.highState);
        MapModel model;
        model.SetSize(52, 32);
        auto values = record(52, 32, 16000);
        values->value[7][3] = c.high;
        values->value[51][31] = c.low;
        model.SetValues(*values);
        // Only the high node changes state; the low one stays normal and can still raise its flag.
        model.SetState(7, 3, c.highState);
        EXPECT_EQ(model.GetRangeFlags(), c.expected);
    }
}

TEST(MapModelTest, RangeFlagsIgnoreNodesOutsideTheLiveGrid) {
    MapModel model;
    auto values = record(52, 32, 16000);
    values->value[51][31] = 30000;
    model.SetValues(*values);
    // Shrinking must follow SetValues, which would otherwise set the size back to 52 x 32 and
    // bring the 30000 at (51, 31) into the check.
    model.SetSize(51, 31);
    EXPECT_EQ(model.GetRangeFlags(), 0);
}

// Four ramps of 255 steps each change one channel. The last entry is 254 steps after yellow, so
// green is 255 - 254 = 1; pure red would need index 1020.
TEST(MapModelTest, PaletteRunsFromBlueToAlmostRed) {
    const auto &palette = map_palette();
    EXPECT_EQ(palette[0], (Rgb{0, 0, 255}));
    EXPECT_EQ(palette[255], (Rgb{0, 255, 255}));
    EXPECT_EQ(palette[510], (Rgb{0, 255, 0}));
    EXPECT_EQ(palette[765], (Rgb{255, 255, 0}));
    EXPECT_EQ(palette[1019], (Rgb{255, 1, 0}));

    struct Case {
        int32_t value;
        Rgb colour;
    };
    // The scale runs backwards: the low limit gets the palette's last colour, the high limit its
    // first, and 16000, halfway, the green at 510. Values outside the limits take the nearer end.
    const Case cases[] = {
        {14000, {255, 1, 0}}, {13000, {255, 1, 0}}, {16000, {0, 255, 0}},
        {18000, {0, 0, 255}}, {25000, {0, 0, 255}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(map_value_color(c.value, 14000, 18000), c.colour);
    }
}

TEST(MapModelTest, TogglesFlipBetweenMaskedAndNormal) {
    MapModel model;
    model.SetSize(52, 32);
    model.SetState(4, 5, NODE_TOUCHED);
    // A touched node becomes masked first, and the second toggle makes it normal; the touched
    // state does not come back.
    model.ToggleNode(4, 5);
    EXPECT_EQ(model.State(4, 5), NODE_MASKED);
    model.ToggleNode(4, 5);
    EXPECT_EQ(model.State(4, 5), NODE_NORMAL);

    // Every node of the cross changes once, the shared node included.
    model.SetState(4, 5, NODE_TOUCHED);
    // Toggling the row and the column one after the other would flip (4, 5) twice, leaving it
    // normal, and the loops below would fail there.
    model.ToggleCross(4, 5);
    for (int r = 0; r < 32; ++r)
        EXPECT_EQ(model.State(4, r), NODE_MASKED) << "row " << r;
    for (int c = 0; c < 52; ++c)
        EXPECT_EQ(model.State(c, 5), NODE_MASKED) << "column " << c;
    EXPECT_EQ(model.State(3, 4), NODE_NORMAL);
    model.ToggleCross(4, 5);
    EXPECT_TRUE(model.AllNodesHaveState(NODE_NORMAL));
}

}  // namespace
}  // namespace quillfen
