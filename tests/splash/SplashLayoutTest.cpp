// The geometry of the splash as numbers: placement, marquee steps and the bar's rectangles.
#include "splash/SplashLayout.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace brelox {
namespace {

TEST(SplashLayout, PlacesTheWindowAroundTheBitmapCentredOnTheScreen)
{
    struct Case {
        int bitmapWidth, bitmapHeight, screenWidth, screenHeight;
        int x, y, width, height;
    };
    const Case cases[] = {
        {670, 356, 800, 600, 64, 90, 672, 420},
        {670, 357, 800, 600, 64, 89, 672, 421},    // 179 / 2 truncates
        {801, 100, 800, 600, -1, 218, 803, 164},   // -3 / 2 truncates toward zero
        {803, 100, 800, 600, -2, 218, 805, 164},
        {1000, 700, 800, 600, -101, -82, 1002, 764},
        {1, 1, 1920, 1080, 958, 507, 3, 65},
    };
    for (const Case& test : cases) {
        const SplashPlacement placement =
            placeSplash(test.bitmapWidth, test.bitmapHeight, test.screenWidth, test.screenHeight);
        SCOPED_TRACE(::testing::Message() << test.bitmapWidth << " x " << test.bitmapHeight);
        EXPECT_EQ(placement.windowX, test.x);
        EXPECT_EQ(placement.windowY, test.y);
        EXPECT_EQ(placement.windowWidth, test.width);
        EXPECT_EQ(placement.windowHeight, test.height);
    }
}

TEST(SplashLayout, MarqueeWrapsOnlyOncePastWindowWidthPlus125)
{
    struct Case {
        int pos, windowWidth, next;
    };
    const Case cases[] = {
        {0, 672, 4},    {793, 672, 797}, // 797 is not past 797
        {794, 672, -250}, {796, 672, -250}, {-250, 672, -246},
        {121, 0, 125},  {122, 0, -250},  // no window: width 0
    };
    for (const Case& test : cases)
        EXPECT_EQ(nextMarqueePos(test.pos, test.windowWidth), test.next) << test.pos << " in " << test.windowWidth;
}

TEST(SplashLayout, MarqueeCycleOfTheDefaultSplash)
{
    int pos = 0;
    int ticks = 0;
    while (pos != -250) {
        pos = nextMarqueePos(pos, 672);
        ++ticks;
    }
    EXPECT_EQ(ticks, 200);
    int cycle = 0;
    int highest = pos;
    do {
        pos = nextMarqueePos(pos, 672);
        highest = std::max(highest, pos);
        ++cycle;
    } while (pos != -250);
    EXPECT_EQ(cycle, 262);
    EXPECT_EQ(highest, 794);
}

struct ExpectedFill {
    int left, right;
    BarPaint paint;
};

void expectFills(int pos, int bitmapWidth, int bitmapHeight, const std::vector<ExpectedFill>& expected)
{
    SCOPED_TRACE(::testing::Message() << "position " << pos << ", bitmap width " << bitmapWidth);
    const BarFills fills = barFills(pos, bitmapWidth, bitmapHeight);
    ASSERT_EQ(fills.count, static_cast<int>(expected.size()));
    for (int index = 0; index < fills.count; ++index) {
        const BarFill& fill = fills.fills[index];
        EXPECT_EQ(fill.rect.left, expected[index].left) << "fill " << index;
        EXPECT_EQ(fill.rect.right, expected[index].right) << "fill " << index;
        EXPECT_EQ(fill.rect.top, bitmapHeight + 1);
        EXPECT_EQ(fill.rect.bottom, bitmapHeight + 13);
        EXPECT_EQ(fill.paint, expected[index].paint) << "fill " << index;
    }
}

TEST(SplashLayout, BarFillsCutTheBlockToTheBar)
{
    constexpr BarPaint T = BarPaint::Track;
    constexpr BarPaint B = BarPaint::Block;
    expectFills(0, 670, 356, {{1, 251, B}, {251, 671, T}});
    expectFills(300, 670, 356, {{1, 301, T}, {301, 551, B}, {551, 671, T}});
    expectFills(420, 670, 356, {{1, 421, T}, {421, 671, B}});
    expectFills(424, 670, 356, {{1, 425, T}, {425, 671, B}});
    expectFills(669, 670, 356, {{1, 670, T}, {670, 671, B}});
    expectFills(670, 670, 356, {{1, 671, T}});
    expectFills(796, 670, 356, {{1, 671, T}});
    expectFills(-250, 670, 356, {{1, 671, T}});
    expectFills(-246, 670, 356, {{1, 5, B}, {5, 671, T}});
    expectFills(0, 100, 40, {{1, 101, B}});
    expectFills(-150, 100, 40, {{1, 101, B}});
    expectFills(-200, 100, 40, {{1, 51, B}, {51, 101, T}});
    expectFills(60, 100, 40, {{1, 61, T}, {61, 101, B}});
}

// Over whole cycles of several widths: the fills tile the bar from end to end, and the block
// is 250 wide wherever the bar does not cut it.
TEST(SplashLayout, BarFillsTileTheBarAtEveryPosition)
{
    for (const int bitmapWidth : {1, 100, 249, 250, 251, 670, 801}) {
        int pos = 0;
        for (int tick = 0; tick < 1000; ++tick, pos = nextMarqueePos(pos, bitmapWidth + 2)) {
            SCOPED_TRACE(::testing::Message() << "position " << pos << ", bitmap width " << bitmapWidth);
            const BarFills fills = barFills(pos, bitmapWidth, 10);
            ASSERT_GE(fills.count, 1);
            int x = 1;
            int blockColumns = 0;
            for (int index = 0; index < fills.count; ++index) {
                const PixelRect& rect = fills.fills[index].rect;
                ASSERT_EQ(rect.left, x);
                ASSERT_LT(rect.left, rect.right);
                if (fills.fills[index].paint == BarPaint::Block)
                    blockColumns += rect.right - rect.left;
                x = rect.right;
            }
            EXPECT_EQ(x, bitmapWidth + 1);
            const bool whole = pos + 1 >= 1 && pos + 251 <= bitmapWidth + 1;
            if (whole)
                EXPECT_EQ(blockColumns, 250);
            else
                EXPECT_LT(blockColumns, 250);
        }
    }
}

} // namespace
} // namespace brelox
