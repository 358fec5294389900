/*
 * Tests pv::icon_from_bitmaps, which turns a colour bitmap of four-byte pixels into an RGBA icon.
 * It swaps the first and third byte of each pixel, keeps the alpha byte, and takes alpha from a
 * mask when every alpha byte is zero. It returns no icon when the data cannot fill the size, or
 * when a mask is needed and none is given. The last test checks the program's own icon as
 * build_app_context decodes it.
 */
#include <array>

#include <gtest/gtest.h>

#include "context.h"

namespace {

// Flattens a list of four-byte pixels into one byte vector, in the order given.
std::vector<uint8_t> px(std::initializer_list<std::array<uint8_t, 4>> p) {
    std::vector<uint8_t> out;
    for (auto& a : p) out.insert(out.end(), a.begin(), a.end());
    return out;
}

TEST(IconConversion, SwapsToRgbaAndKeepsAlpha) {
    auto icon = pv::icon_from_bitmaps(2, 1, px({{1, 2, 3, 255}, {10, 20, 30, 128}}), nullptr);
    ASSERT_TRUE(icon);
    EXPECT_EQ(icon->width, 2);
    EXPECT_EQ(icon->height, 1);
    EXPECT_EQ(icon->rgba, px({{3, 2, 1, 255}, {30, 20, 10, 128}}));
}

TEST(IconConversion, AllAlphaZeroTakesTheMask) {
    // Black mask pixels are opaque, white ones transparent.
    auto mask = px({{0, 0, 0, 0}, {255, 255, 255, 0}, {0, 9, 9, 9}, {1, 0, 0, 0}});
    // In these cases the result follows the first mask byte: 0 gives alpha 255, while 1 or 255
    // gives alpha 0. The other bytes ({0,9,9,9}) make no difference. Colours are swapped as in the
    // plain case.
    auto icon = pv::icon_from_bitmaps(2, 2, px({{1, 2, 3, 0}, {4, 5, 6, 0}, {7, 8, 9, 0}, {10, 11, 12, 0}}), &mask);
    ASSERT_TRUE(icon);
    EXPECT_EQ(icon->rgba, px({{3, 2, 1, 255}, {6, 5, 4, 0}, {9, 8, 7, 255}, {12, 11, 10, 0}}));
}

// The mask holds one pixel and the bitmap two. Pixel 0 takes opaque from the mask, and pixel 1,
// which has no mask entry, gets alpha 0. Equal colour bytes make the swap invisible here.
TEST(IconConversion, ShortMaskCoversWhatBothHold) {
    auto mask = px({{0, 0, 0, 0}});
    auto icon = pv::icon_from_bitmaps(2, 1, px({{1, 1, 1, 0}, {2, 2, 2, 0}}), &mask);
    ASSERT_TRUE(icon);
    EXPECT_EQ(icon->rgba, px({{1, 1, 1, 255}, {2, 2, 2, 0}}));
}

TEST(IconConversion, Failures) {
    // A 2x2 icon needs 16 bytes and gets 4. A zero size fails even with matching empty data.
    // All-zero alpha with no mask fails.
    EXPECT_FALSE(pv::icon_from_bitmaps(2, 2, px({{1, 1, 1, 1}}), nullptr)); // too few rows
    EXPECT_FALSE(pv::icon_from_bitmaps(0, 0, {}, nullptr));
    EXPECT_FALSE(pv::icon_from_bitmaps(1, 1, px({{1, 1, 1, 0}}), nullptr)); // needs a mask
}

// Builds the whole context from the page bundle table. The icon's byte count must be exactly
// width*height*4, which is the RGBA layout the conversion produces.
TEST(IconConversion, DecodesTheProgramIcon) {
    pv::PageBundle b(pv::kPageBundleTable);
    auto ctx = pv::build_app_context(b);
    ASSERT_TRUE(ctx.window_icon.has_value());
    EXPECT_GT(ctx.window_icon->width, 0);
    EXPECT_EQ(ctx.window_icon->rgba.size(), size_t(ctx.window_icon->width) * ctx.window_icon->height * 4);
    EXPECT_EQ(ctx.product_name, "Pintrel Venly");
    EXPECT_TRUE(ctx.assets->get("/index.html").has_value());
}

} // namespace
