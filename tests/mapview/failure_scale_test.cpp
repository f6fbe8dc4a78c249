// The failure maps' scale and picture: a healthy line (no failures) is calm
// everywhere, the node that failed most is red, counts in between grow
// redder, and the legend gives the scale from 0 to the most.
#include "mapview/failure_map_paint.h"
#include "mapview/failure_scale.h"

#include <gtest/gtest.h>

#include <QColor>
#include <QGuiApplication>
#include <QImage>

#include <cstring>

namespace quillfen {
namespace {

QColor qcolor(Rgb c) { return QColor(c.r, c.g, c.b); }

// How red a colour is: red minus the mean of green and blue.
int redness(Rgb c) { return int(c.r) - (int(c.g) + int(c.b)) / 2; }

TEST(FailureScale, NoneIsCalmTheMostIsRedAndCountsBetweenGrowRedder) {
    const Rgb calm = failure_colour(0, 0);
    EXPECT_EQ(failure_colour(0, 7), calm);
    EXPECT_LT(redness(calm), 20) << "a node that never failed must not look like a failure";
    const Rgb red = failure_colour(7, 7);
    EXPECT_EQ(failure_colour(1, 1), red);
    EXPECT_EQ(failure_colour(9, 7), red);
    EXPECT_GT(redness(red), 150);
    int previous = redness(calm);
    for (int64_t n = 1; n <= 7; ++n) {
        const int r = redness(failure_colour(n, 7));
        EXPECT_GT(r, previous) << n << " of 7";
        previous = r;
    }
}

TEST(FailureScale, LegendRunsFromNoneToTheMost) {
    struct Case {
        int64_t most;
        std::vector<int64_t> counts;
    };
    for (const Case &c : {Case{0, {0}}, Case{1, {0, 1}}, Case{3, {0, 1, 2, 3}},
                          Case{4, {0, 1, 2, 3, 4}}, Case{10, {0, 3, 5, 8, 10}},
                          Case{1000, {0, 250, 500, 750, 1000}}}) {
        std::vector<int64_t> counts;
        for (const FailureLegendStop &stop : failure_legend(c.most)) {
            counts.push_back(stop.failures);
            EXPECT_EQ(stop.colour, failure_colour(stop.failures, c.most));
        }
        EXPECT_EQ(counts, c.counts) << "most " << c.most;
    }
}

class FailureMapPicture : public testing::Test {
protected:
    static void SetUpTestSuite() {
        static int argc = 1;
        static char name[] = "failure_scale_test";
        static char *argv[] = {name, nullptr};
        if (QGuiApplication::instance() == nullptr)
            static QGuiApplication app(argc, argv);
    }

    // A 4 x 2 map: counts per node, columns first.
    static MapData map(std::initializer_list<int32_t> counts) {
        MapData m;
        std::memset(&m, 0, sizeof m);
        m.cols = 4;
        m.rows = 2;
        int i = 0;
        for (int32_t n : counts) {
            m.value[i % 4][i / 4] = n;
            ++i;
        }
        return m;
    }

    static QImage paint(const MapData &m, int64_t runs) {
        QImage picture(4 * 40, 2 * 30 + LEGEND_STRIP_HEIGHT, QImage::Format_RGB32);
        PaintFailureMap(&picture, m, runs);
        return picture;
    }

    // The pixel near a cell's bottom right, away from its printed count.
    static QColor cell(const QImage &picture, int col, int row) {
        return picture.pixelColor((col + 1) * 40 - 4, (row + 1) * 30 - 4);
    }
};

TEST_F(FailureMapPicture, AHealthyLineIsCalmEverywhere) {
    const QImage picture = paint(map({0, 0, 0, 0, 0, 0, 0, 0}), 50);
    for (int r = 0; r < 2; ++r)
        for (int c = 0; c < 4; ++c)
            EXPECT_EQ(cell(picture, c, r), qcolor(failure_colour(0, 0))) << c << "," << r;
}

TEST_F(FailureMapPicture, TheWorstNodeIsRedAndTheLegendEndsThere) {
    const QImage picture = paint(map({0, 1, 0, 0, 0, 0, 6, 0}), 50);
    EXPECT_EQ(cell(picture, 2, 1), qcolor(failure_colour(6, 6)));
    EXPECT_EQ(cell(picture, 1, 0), qcolor(failure_colour(1, 6)));
    EXPECT_EQ(cell(picture, 0, 0), qcolor(failure_colour(0, 6)));
    // The legend's swatches, left to right along the strip under the grid,
    // show each stop's colour once, calm first.
    const int y = 2 * 30 + LEGEND_STRIP_HEIGHT / 2;
    std::vector<QColor> seen;
    for (int x = 0; x < picture.width(); ++x) {
        const QColor c = picture.pixelColor(x, y);
        for (const FailureLegendStop &stop : failure_legend(6))
            if (c == qcolor(stop.colour) && (seen.empty() || seen.back() != c))
                seen.push_back(c);
    }
    ASSERT_EQ(seen.size(), failure_legend(6).size());
    EXPECT_EQ(seen.front(), qcolor(failure_colour(0, 6)));
    EXPECT_EQ(seen.back(), qcolor(failure_colour(6, 6)));
}

}  // namespace
}  // namespace quillfen
