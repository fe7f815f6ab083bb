// The geometry of the splash as numbers: placement, marquee steps and the bar's rectangles.
#include "splash/SplashLayout.h"
#include "splash/SplashVariants.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace brelox {
namespace {

// The window is 2 wider than the bitmap (a 1-pixel border on each side) and 64 higher (two
// borders, the 12-pixel bar and the 50-pixel strip below it). Half of what the screen has left
// over is the position: 670 x 356 gives 672 x 420, so x is (800 - 672) / 2 = 64 and y is (600 -
// 420) / 2 = 90. A window larger than the screen gets a negative position and is not shrunk or
// moved back: 1000 wide gives (800 - 1002) / 2 = -101.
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

// The limit is compared with the position after the step, so a position past it is never returned.
// In a 672-wide window the limit is 672 + 125 = 797: 793 steps to 797 and stays, while 794 would
// step to 798 and becomes -250 instead.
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

// The first round starts at 0 and the later ones at -250, so they visit different positions and
// differ in length. From 0, 199 steps reach 796 and the 200th would be 800, past 797. From -250,
// 261 steps of 4 reach 794 and the 262nd wraps.
TEST(SplashLayout, MarqueeCycleOfTheDefaultSplash)
{
    int pos = 0;
    int ticks = 0;
    // The loop ends only because a wrap lands on exactly -250; a wrap to another value would keep
    // it running.
    while (pos != -250) {
        pos = nextMarqueePos(pos, 672);
        ++ticks;
    }
    EXPECT_EQ(ticks, 200);
    int cycle = 0;
    int highest = pos;
    // The body has to run before the condition is tested, as the position is already -250 here.
    do {
        pos = nextMarqueePos(pos, 672);
        highest = std::max(highest, pos);
        ++cycle;
    } while (pos != -250);
    EXPECT_EQ(cycle, 262);
    EXPECT_EQ(highest, 794);
}

// Columns of one fill in window coordinates, with the right one exclusive. The rows are left out
// because expectFills derives them from the bitmap height, the same for each fill.
struct ExpectedFill {
    int left, right;
    BarPaint paint;
};

// A fatal assertion in here leaves only this helper, so the calling test goes on with its next
// position. The trace names the position and width that failed, since the line reported is the
// same for each call.
void expectFills(int pos, int bitmapWidth, int bitmapHeight, const std::vector<ExpectedFill>& expected)
{
    SCOPED_TRACE(::testing::Message() << "position " << pos << ", bitmap width " << bitmapWidth);
    const BarFills fills = barFills(pos, bitmapWidth, bitmapHeight);
    // Has to be fatal: the loop below indexes the expected list by the actual count.
    ASSERT_EQ(fills.count, static_cast<int>(expected.size()));
    for (int index = 0; index < fills.count; ++index) {
        const BarFill& fill = fills.fills[index];
        EXPECT_EQ(fill.rect.left, expected[index].left) << "fill " << index;
        EXPECT_EQ(fill.rect.right, expected[index].right) << "fill " << index;
        // The bar starts right under the bitmap, one border pixel down, and is 12 high: a height
        // of 356 gives rows 357 up to 369, exclusive.
        EXPECT_EQ(fill.rect.top, bitmapHeight + 1);
        EXPECT_EQ(fill.rect.bottom, bitmapHeight + 13);
        EXPECT_EQ(fill.paint, expected[index].paint) << "fill " << index;
    }
}

// At position p the block spans columns p + 1 up to p + 251, cut to the bar's 1 up to bitmap width
// + 1. Track fills whatever remains on either side, from left to right, and a part without columns
// is left out rather than returned empty.
TEST(SplashLayout, BarFillsCutTheBlockToTheBar)
{
    constexpr BarPaint T = BarPaint::Track;
    constexpr BarPaint B = BarPaint::Block;
    expectFills(0, 670, 356, {{1, 251, B}, {251, 671, T}});
    expectFills(300, 670, 356, {{1, 301, T}, {301, 551, B}, {551, 671, T}});
    // 420 is the last position with the whole block on a 670-wide bar: 421 + 250 = 671, the bar's
    // end. One step later, at 424, it would reach 675 and is cut to 671.
    expectFills(420, 670, 356, {{1, 421, T}, {421, 671, B}});
    expectFills(424, 670, 356, {{1, 425, T}, {425, 671, B}});
    expectFills(669, 670, 356, {{1, 670, T}, {670, 671, B}});
    // The block would start at 671, just past the last column, so the track is the only fill.
    expectFills(670, 670, 356, {{1, 671, T}});
    expectFills(796, 670, 356, {{1, 671, T}});
    expectFills(-250, 670, 356, {{1, 671, T}});
    expectFills(-246, 670, 356, {{1, 5, B}, {5, 671, T}});
    expectFills(0, 100, 40, {{1, 101, B}});
    // The block spans -149 up to 101 and is cut at the left end only, yet it still covers the
    // whole 100-pixel bar, so no track is left.
    expectFills(-150, 100, 40, {{1, 101, B}});
    expectFills(-200, 100, 40, {{1, 51, B}, {51, 101, T}});
    expectFills(60, 100, 40, {{1, 61, T}, {61, 101, B}});
}

// Over whole cycles of several widths: the fills tile the bar from end to end, and the block
// is 250 wide wherever the bar does not cut it.
TEST(SplashLayout, BarFillsTileTheBarAtEveryPosition)
{
    // 249, 250 and 251 lie on both sides of the block width, where the block stops fitting into
    // the bar.
    for (const int bitmapWidth : {1, 100, 249, 250, 251, 670, 801}) {
        int pos = 0;
        // The marquee wraps by the window width, hence the 2 border columns. 1000 ticks are enough
        // for the widest case: 801 needs 233 ticks to its first wrap and 295 for each round after
        // that.
        for (int tick = 0; tick < 1000; ++tick, pos = nextMarqueePos(pos, bitmapWidth + 2)) {
            SCOPED_TRACE(::testing::Message() << "position " << pos << ", bitmap width " << bitmapWidth);
            const BarFills fills = barFills(pos, bitmapWidth, 10);
            ASSERT_GE(fills.count, 1);
            // The column where the next fill has to start. Requiring each fill to begin exactly
            // there rules out gaps, overlaps and a wrong order at once.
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
            // The block is uncut when both of its ends lie within the bar. At width 670 that holds
            // for positions 0 to 420, at 250 only for position 0, and at 249 for none, so there
            // the count must stay below 250 throughout.
            const bool whole = pos + 1 >= 1 && pos + 251 <= bitmapWidth + 1;
            if (whole)
                EXPECT_EQ(blockColumns, 250);
            else
                EXPECT_LT(blockColumns, 250);
        }
    }
}

// Each length of the layout scaled on its own, to the nearest pixel with halves rounded up;
// 96 DPI gives back the lengths the splash has always had.
TEST(SplashLayout, ScalesEveryLengthByOneRoundingRule)
{
    struct Case {
        int dpi;
        SplashMetrics metrics; // border, bar, strip, block, step, overshoot
    };
    const Case cases[] = {
        {96, {1, 12, 50, 250, 4, 125}},
        {120, {1, 15, 63, 313, 5, 156}}, // 1.25, 62.5 and 312.5 round up; 156.25 down
        {144, {2, 18, 75, 375, 6, 188}}, // 1.5 becomes 2, 187.5 becomes 188
        {168, {2, 21, 88, 438, 7, 219}},
        {192, {2, 24, 100, 500, 8, 250}},
        {288, {3, 36, 150, 750, 12, 375}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(::testing::Message() << test.dpi << " DPI");
        const SplashMetrics metrics = splashMetrics(test.dpi);
        EXPECT_EQ(metrics.border, test.metrics.border);
        EXPECT_EQ(metrics.barHeight, test.metrics.barHeight);
        EXPECT_EQ(metrics.stripHeight, test.metrics.stripHeight);
        EXPECT_EQ(metrics.blockWidth, test.metrics.blockWidth);
        EXPECT_EQ(metrics.step, test.metrics.step);
        EXPECT_EQ(metrics.overshoot, test.metrics.overshoot);
    }
    // Bitmap sizes follow the same rule as the layout's lengths: 670 * 144 / 96 is exactly 1005,
    // whereas 357 gives 535.5 and rounds up to 536.
    EXPECT_EQ(scaleToDpi(670, 144), 1005);
    EXPECT_EQ(scaleToDpi(357, 144), 536); // 535.5
    EXPECT_EQ(scaleToDpi(670, 120), 838); // 837.5
    EXPECT_EQ(scaleToDpi(356, 120), 445);
    EXPECT_EQ(scaleToDpi(0, 192), 0);
}

// The window is built from lengths that were already rounded, not by scaling the finished window.
// At 144 DPI the height is 2 + 534 + 18 + 75 + 2 = 631, while 420 scaled as a whole would be 630.
// Centring truncates as before: (1920 - 1009) / 2 = 455.
TEST(SplashLayout, ScaledLayoutFramesTheBitmapAndCentresTheWindow)
{
    struct Case {
        int dpi, bitmapWidth, bitmapHeight;
        int x, y, width, height;
        PixelRect bar;
    };
    // On a 1920 x 1080 screen; the bitmaps are the default one's size at each DPI.
    const Case cases[] = {
        {96, 670, 356, 624, 330, 672, 420, {1, 357, 671, 369}},
        {120, 838, 445, 540, 277, 840, 525, {1, 446, 839, 461}},
        {144, 1005, 534, 455, 224, 1009, 631, {2, 536, 1007, 554}},
        {192, 1340, 712, 288, 120, 1344, 840, {2, 714, 1342, 738}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(::testing::Message() << test.dpi << " DPI");
        const SplashMetrics metrics = splashMetrics(test.dpi);
        const SplashPlacement placement = placeSplash(test.bitmapWidth, test.bitmapHeight, 1920, 1080, metrics);
        EXPECT_EQ(placement.windowX, test.x);
        EXPECT_EQ(placement.windowY, test.y);
        EXPECT_EQ(placement.windowWidth, test.width);
        EXPECT_EQ(placement.windowHeight, test.height);
        EXPECT_EQ(barBand(test.bitmapWidth, test.bitmapHeight, metrics), test.bar);
        // The border's sides are as wide as the border and meet at the corners.
        const auto sides = borderSides(test.width, test.height, metrics);
        // The order is top, bottom, left, right. Each side runs the full length of its edge, so
        // the corners belong to two sides. The parentheses keep the macro from splitting the
        // braces at their commas.
        EXPECT_EQ(sides[0], (PixelRect{0, 0, test.width, metrics.border}));
        EXPECT_EQ(sides[1], (PixelRect{0, test.height - metrics.border, test.width, test.height}));
        EXPECT_EQ(sides[2], (PixelRect{0, 0, metrics.border, test.height}));
        EXPECT_EQ(sides[3], (PixelRect{test.width - metrics.border, 0, test.width, test.height}));
    }
}

// At 144 DPI the border is 2, the step 6, the block 375 and the overshoot 188, and the wrap goes
// back to minus the scaled block width.
TEST(SplashLayout, ScaledMarqueeStepsCutsAndWrapsInScaledLengths)
{
    const SplashMetrics metrics = splashMetrics(144);
    // A 1005-wide bitmap in a 1009-wide window: the block starts at the bar's left end, 2.
    const BarFills first = barFills(0, 1005, 534, metrics);
    ASSERT_EQ(first.count, 2);
    EXPECT_EQ(first.fills[0].rect, (PixelRect{2, 536, 377, 554}));
    EXPECT_EQ(first.fills[0].paint, BarPaint::Block);
    EXPECT_EQ(first.fills[1].rect, (PixelRect{377, 536, 1007, 554}));
    EXPECT_EQ(nextMarqueePos(0, 1009, metrics), 6);
    EXPECT_EQ(nextMarqueePos(1191, 1009, metrics), 1197); // 1197 is 1009 + 188
    EXPECT_EQ(nextMarqueePos(1192, 1009, metrics), -375);
    // The block's left edge is the position plus the border: -369 + 2 = -367, and 375 further is
    // 8, so columns 2 up to 8 remain. At 1005 it would start at 1007, the bar's right end, and
    // nothing remains.
    EXPECT_EQ(visibleBlock(-369, 1005, 534, metrics), (PixelRect{2, 536, 8, 554}));
    EXPECT_EQ(visibleBlock(1000, 1005, 534, metrics), (PixelRect{1002, 536, 1007, 554}));
    EXPECT_TRUE(visibleBlock(1005, 1005, 534, metrics).empty());
}

TEST(SplashVariants, DrawsTheVariantForTheDpiElseTheNearestLargerElseTheLargest)
{
    // One bit for each variant, so that a case can combine them into the set that is present.
    constexpr unsigned Base = 1, V120 = 2, V144 = 4, V192 = 8;
    struct Case {
        int dpi;
        unsigned present;
        int drawn; // the DPI of the variant drawn
    };
    // Nearness counts only among the variants that are large enough: 110 takes 144, 34 away,
    // although 96 is only 14 away.
    const Case cases[] = {
        {96, Base | V120 | V144 | V192, 96},
        {120, Base | V120 | V144 | V192, 120},
        {144, Base | V120 | V144 | V192, 144},
        {192, Base | V120 | V144 | V192, 192},
        {144, Base | V192, 192},       // scaled down from the nearest larger
        {144, Base | V120 | V192, 192}, // a larger one beats a nearer smaller one
        {144, Base | V120, 120},       // none larger: the largest, scaled up
        {144, Base, 96},
        {168, Base | V120 | V144 | V192, 192},
        {240, Base | V120 | V144 | V192, 192},
        {240, Base | V144, 144},
        {110, Base | V144, 144},
        {72, Base | V120, 96},          // below the base: the base, scaled down
        {96, V144, 96},                 // the base is there whatever the bits say
    };
    // The function returns an index into SplashVariants. Comparing the DPI found there keeps the
    // cases independent of the table's order.
    for (const Case& test : cases)
        EXPECT_EQ(SplashVariants[chooseSplashVariant(test.dpi, test.present)].dpi, test.drawn)
            << test.dpi << " DPI, variants " << test.present;
}

// The difference is taken from the unrounded size. For 357 at 144 DPI that is 535.5, so 534 and
// 537 are both 1.5 off and rejected; measured from the rounded 536, 537 would pass.
TEST(SplashVariants, AVariantFitsWithinOnePixelOfTheBaseScaledExactly)
{
    struct Case {
        int variant, base, dpi;
        bool fits;
    };
    const Case cases[] = {
        {1005, 670, 144, true}, {1004, 670, 144, true}, {1006, 670, 144, true},
        {1003, 670, 144, false}, {1007, 670, 144, false},
        {535, 357, 144, true},  {536, 357, 144, true}, // 535.5 either way
        {534, 357, 144, false}, {537, 357, 144, false},
        {837, 670, 120, true},  {839, 670, 120, false}, // 837.5 + 1.5
        {670, 670, 96, true},   {672, 670, 96, false},
        {1340, 670, 192, true}, {1338, 670, 192, false},
    };
    for (const Case& test : cases)
        EXPECT_EQ(variantFits(test.variant, test.base, test.dpi), test.fits)
            << test.variant << " for " << test.base << " at " << test.dpi;
}

} // namespace
} // namespace brelox
