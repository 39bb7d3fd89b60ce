/*
 * Checks how drawNinePatch cuts a pixmap into slices and stretches them, and how two pixmap
 * helpers treat alpha, size and null input. Most nine-patch tests follow one path: codedSource
 * builds a pixmap whose colours encode coordinates, paint draws it on a black canvas, and sourceOf
 * turns a painted pixel back into a source coordinate. Slice borders can therefore be compared
 * exactly instead of by appearance. The helper tests use plain fills and read the resulting pixels
 * directly.
 */
#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <QPixmap>

#include "controls/ninepatch.h"
#include "controls/pixmap_utils.h"

namespace {

// Every source pixel names its own coordinates, so a painted pixel tells where it came from.
QPixmap codedSource(int w, int h)
{
    // Coordinates are stored times 16 in 8-bit channels, so neither side may exceed 16 pixels: x =
    // 15 gives 240, but x = 16 would wrap to 0.
    QImage img(w, h, QImage::Format_ARGB32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            img.setPixel(x, y, qRgb(x * 16, y * 16, 200));
    return QPixmap::fromImage(img);
}

// An untouched black canvas pixel also decodes to (0, 0), so checks for unpainted areas compare
// the raw colour instead.
QPoint sourceOf(const QImage& img, int x, int y)
{
    const QRgb c = img.pixel(x, y);
    return QPoint(qRed(c) / 16, qGreen(c) / 16);
}

QImage paint(const QPixmap& src, const QMargins& m, const QRect& target, QSize canvas = QSize(64, 48))
{
    QImage img(canvas, QImage::Format_ARGB32);
    // A new QImage has uninitialised pixels; the fill gives the checks for unpainted areas a known
    // colour.
    img.fill(Qt::black);
    QPainter p(&img);
    drawNinePatch(src, m, &p, target);
    p.end();
    return img;
}

}  // namespace

TEST(NinePatch, TargetOfSourceSizeIsPixelExact)
{
    const QPixmap src = codedSource(12, 10);
    // The margins leave a centre of 5 x 3 pixels in both source and target, so no slice is scaled.
    const QImage img = paint(src, QMargins(3, 2, 4, 5), QRect(5, 7, 12, 10));
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 12; ++x)
            ASSERT_EQ(sourceOf(img, 5 + x, 7 + y), QPoint(x, y)) << x << "," << y;
}

TEST(NinePatch, SliceEdgesAreExactWhenStretched)
{
    const int L = 3, T = 2, R = 4, B = 5, pw = 12, ph = 10;
    const QPixmap src = codedSource(pw, ph);
    const QRect t(5, 7, 40, 30);
    // The 5 x 3 source centre is stretched to 33 x 23 here, while the margins keep their size.
    const QImage img = paint(src, QMargins(L, T, R, B), t);
    const int x = t.x(), y = t.y(), w = t.width(), h = t.height();
    // Corners unscaled.
    for (int j = 0; j < T; ++j)
        for (int i = 0; i < L; ++i)
            EXPECT_EQ(sourceOf(img, x + i, y + j), QPoint(i, j));
    for (int j = 0; j < B; ++j)
        for (int i = 0; i < R; ++i) {
            EXPECT_EQ(sourceOf(img, x + w - R + i, y + h - B + j), QPoint(pw - R + i, ph - B + j));
            // R is larger than L, so the modulo keeps i inside the left corner; i = 3 just checks
            // column 0 again.
            EXPECT_EQ(sourceOf(img, x + i % L, y + h - B + j), QPoint(i % L, ph - B + j));
        }
    for (int j = 0; j < T; ++j)
        for (int i = 0; i < R; ++i)
            EXPECT_EQ(sourceOf(img, x + w - R + i, y + j), QPoint(pw - R + i, j));
    // Where one slice meets the next: the last stretched column and row are the source's
    // last centre column and row, the first ones of the edges their first.
    EXPECT_EQ(sourceOf(img, x + L, y), QPoint(L, 0));
    // Canvas column 40 must show source column 12 - 4 - 1 = 7; blending or rounding across the
    // slice border could bring in column 8.
    EXPECT_EQ(sourceOf(img, x + w - R - 1, y), QPoint(pw - R - 1, 0));
    EXPECT_EQ(sourceOf(img, x + w - R, y + T), QPoint(pw - R, T));
    EXPECT_EQ(sourceOf(img, x + L - 1, y + h - B - 1), QPoint(L - 1, ph - B - 1));
    EXPECT_EQ(sourceOf(img, x + L, y + T), QPoint(L, T));
    EXPECT_EQ(sourceOf(img, x + w - R - 1, y + h - B - 1), QPoint(pw - R - 1, ph - B - 1));
    EXPECT_EQ(sourceOf(img, x + L, y + h - B), QPoint(L, ph - B));
    // Nothing outside the target.
    EXPECT_EQ(img.pixel(x - 1, y), qRgb(0, 0, 0));
    EXPECT_EQ(img.pixel(x + w, y + h - 1), qRgb(0, 0, 0));
    EXPECT_EQ(img.pixel(x, y + h), qRgb(0, 0, 0));
}

TEST(NinePatch, NarrowTargetSkipsTheMiddleAndOverlapsTheSides)
{
    const QPixmap src = codedSource(12, 10);
    const QRect t(5, 7, 5, 20);  // narrower than L + R = 7
    // The right column starts at 5 + 5 - 4 = 6, so canvas column 6 shows source column 8 and only
    // column 5 is left of the left slice.
    const QImage img = paint(src, QMargins(3, 2, 4, 5), t);
    // The right column starts at x + w - R and covers part of the left one.
    EXPECT_EQ(sourceOf(img, t.x() + 1, t.y()), QPoint(8, 0));
    EXPECT_EQ(sourceOf(img, t.x(), t.y()), QPoint(0, 0));
    EXPECT_EQ(sourceOf(img, t.x() + 4, t.y() + 19), QPoint(11, 9));
}

TEST(NinePatch, ZeroMarginsStretchTheWholePixmap)
{
    const QPixmap src = codedSource(4, 4);
    const QImage img = paint(src, QMargins(), QRect(0, 0, 16, 16));
    EXPECT_EQ(sourceOf(img, 0, 0), QPoint(0, 0));
    EXPECT_EQ(sourceOf(img, 15, 15), QPoint(3, 3));
    // Each source pixel covers 4 x 4 target pixels: 7 / 4 = 1 and 8 / 4 = 2.
    EXPECT_EQ(sourceOf(img, 7, 8), QPoint(1, 2));
}

TEST(NinePatch, NullPixmapPaintsNothing)
{
    const QImage img = paint(QPixmap(), QMargins(2, 2, 2, 2), QRect(0, 0, 20, 20));
    EXPECT_EQ(img.pixel(0, 0), qRgb(0, 0, 0));
    EXPECT_EQ(img.pixel(10, 10), qRgb(0, 0, 0));
}

TEST(PixmapUtils, OpacityScalesAlphaOnly)
{
    QImage src(4, 4, QImage::Format_ARGB32);
    src.fill(QColor(10, 200, 30, 255));
    const QPixmap p = QPixmap::fromImage(src);
    // Equal cache keys show that full opacity hands back the same pixmap content without
    // repainting it.
    EXPECT_EQ(pixmapWithOpacity(p, 255).cacheKey(), p.cacheKey());
    const QImage half = pixmapWithOpacity(p, 128).toImage().convertToFormat(QImage::Format_ARGB32);
    EXPECT_NEAR(qAlpha(half.pixel(1, 1)), 128, 1);
    const QColor c = QColor::fromRgba(half.pixel(1, 1));
    // Premultiplied storage rounds colours at half alpha, hence the tolerance of 2.
    EXPECT_NEAR(c.red(), 10, 2);
    EXPECT_NEAR(c.green(), 200, 2);
    const QImage none = pixmapWithOpacity(p, 0).toImage().convertToFormat(QImage::Format_ARGB32);
    EXPECT_EQ(qAlpha(none.pixel(2, 2)), 0);
    EXPECT_EQ(none.size(), QSize(4, 4));
    EXPECT_TRUE(pixmapWithOpacity(QPixmap(), 10).isNull());
}

TEST(PixmapUtils, OverlayKeepsTheBaseSize)
{
    QPixmap base(8, 8);
    base.fill(Qt::red);
    QPixmap badge(4, 4);
    badge.fill(Qt::blue);
    const QImage img = overlayPixmaps(base, badge).toImage();
    EXPECT_EQ(img.size(), QSize(8, 8));
    // Blue at (1, 1) and red at (6, 6) rule out a badge that is centred or scaled up to the base.
    EXPECT_EQ(QColor(img.pixel(1, 1)), QColor(Qt::blue));
    EXPECT_EQ(QColor(img.pixel(6, 6)), QColor(Qt::red));
}
