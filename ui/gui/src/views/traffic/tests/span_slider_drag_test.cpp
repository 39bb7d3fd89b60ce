// The overview's span slider under real pointer input: the band drag moves the window and
// keeps its length at either end, the minimum span, the pressed handle's picture.
#include "../bounds_span_slider.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QMouseEvent>
#include <QTest>

namespace {

constexpr int day = 86400;

void moveTo(QWidget* w, QPoint p)
{
    QMouseEvent move(QEvent::MouseMove, p, w->mapToGlobal(p), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(w, &move);
}

// One pixel per event, as a real pointer moves.
void drag(QWidget* w, QPoint from, QPoint to)
{
    QTest::mousePress(w, Qt::LeftButton, Qt::NoModifier, from);
    const int steps = qMax(1, (to - from).manhattanLength());
    for (int i = 1; i <= steps; ++i)
        moveTo(w, from + (to - from) * i / steps);
    QTest::mouseRelease(w, Qt::LeftButton, Qt::NoModifier, to);
}

struct Slider {
    CBoundsSpanSlider s;
    Slider()
    {
        s.setObjectName(QStringLiteral("boundsSlider"));
        s.resize(500, 80);
        s.setRange(0, day);
        s.minimumSpan = 3600;
        s.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&s));
    }
    int xOf(int value) const
    {
        const QRect l = s.handleRect(true);
        const double w = s.contentsRect().width();
        return int(s.contentsRect().left() + double(value) * w / day) + 0 * l.width();
    }
    int y() const { return s.handleRect(true).center().y(); }
};

}  // namespace

TEST(BoundsSpanSlider, TheBandDragMovesTheWindowAndKeepsItsLengthAtEitherEnd)
{
    struct Case {
        const char* what;
        int lower, upper;
        int dx;
        int wantLower, wantUpper;
    };
    const Case cases[] = {
        {"past the minimum: the lower handle stops there", 20000, 40000, -400, 0, 20000},
        {"past the maximum: the upper handle stops there", 20000, 40000, 400, day - 20000, day},
        {"inside the range: both move by the drag", 20000, 40000, 0, 20000, 40000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Slider sl;
        sl.s.setSpan(c.lower, c.upper);
        const QPoint mid(sl.xOf((c.lower + c.upper) / 2), sl.y());
        QTest::mousePress(&sl.s, Qt::LeftButton, Qt::NoModifier, mid);
        EXPECT_TRUE(sl.s.isSpanDragging());
        const int steps = qMax(1, std::abs(c.dx));
        for (int i = 1; i <= steps; ++i)
            moveTo(&sl.s, mid + QPoint(c.dx * i / steps, 0));
        QTest::mouseRelease(&sl.s, Qt::LeftButton, Qt::NoModifier, mid + QPoint(c.dx, 0));
        EXPECT_FALSE(sl.s.isSpanDragging());
        EXPECT_EQ(sl.s.lowerValue(), c.wantLower);
        EXPECT_EQ(sl.s.upperValue(), c.wantUpper);
        EXPECT_EQ(sl.s.upperValue() - sl.s.lowerValue(), c.upper - c.lower);
    }
    // A drag by a few pixels inside the range moves both by the same amount.
    Slider sl;
    sl.s.setSpan(20000, 40000);
    const QPoint mid(sl.xOf(30000), sl.y());
    drag(&sl.s, mid, mid + QPoint(50, 0));
    const double perPixel = double(day) / sl.s.contentsRect().width();
    EXPECT_NEAR(sl.s.lowerValue(), 20000 + 50 * perPixel, perPixel);
    EXPECT_EQ(sl.s.upperValue() - sl.s.lowerValue(), 20000);
}

TEST(BoundsSpanSlider, TheMinimumSpanHoldsForHandlesButNotForSetSpan)
{
    Slider sl;
    sl.s.setSpan(20000, 40000);
    struct Case {
        const char* what;
        bool lower;
        int value;
        int wantLower, wantUpper;
    };
    const Case cases[] = {
        {"a lower value within 3600 of the upper", true, 39000, 40000 - 3600, 40000},
        {"a lower value exactly 3600 below", true, 40000 - 3600, 40000 - 3600, 40000},
        {"a lower value further away", true, 10000, 10000, 40000},
        {"an upper value within 3600 above the lower", false, 11000, 10000, 10000 + 3600},
        {"an upper value further away", false, 50000, 10000, 50000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.lower)
            sl.s.setLowerValue(c.value);
        else
            sl.s.setUpperValue(c.value);
        EXPECT_EQ(sl.s.lowerValue(), c.wantLower);
        EXPECT_EQ(sl.s.upperValue(), c.wantUpper);
    }
    sl.s.setSpan(1000, 2000);
    EXPECT_EQ(sl.s.lowerValue(), 1000);
    EXPECT_EQ(sl.s.upperValue(), 2000);
}

TEST(BoundsSpanSlider, APressOnAHandleMovesThatHandleAndShowsItPressed)
{
    Slider sl;
    sl.s.setSpan(20000, 60000);
    const QRect lower = sl.s.handleRect(true);
    QTest::mousePress(&sl.s, Qt::LeftButton, Qt::NoModifier, lower.center());
    EXPECT_FALSE(sl.s.isSpanDragging());
    EXPECT_TRUE(sl.s.boundsStyle().lowerPressed());
    EXPECT_FALSE(sl.s.boundsStyle().upperPressed());
    const QImage pressed = sl.s.grab().toImage();
    for (int i = 1; i <= 40; ++i)
        moveTo(&sl.s, lower.center() - QPoint(i, 0));
    QTest::mouseRelease(&sl.s, Qt::LeftButton, Qt::NoModifier, lower.center() - QPoint(40, 0));
    EXPECT_FALSE(sl.s.boundsStyle().lowerPressed());
    EXPECT_LT(sl.s.lowerValue(), 20000);
    EXPECT_EQ(sl.s.upperValue(), 60000);
    // The pressed picture is darker than the released one at the handle's centre.
    const QImage released = sl.s.grab().toImage();
    const QRect now = sl.s.handleRect(true);
    EXPECT_LT(pressed.pixelColor(lower.center() + QPoint(-1, 0)).lightness(),
              released.pixelColor(now.center() + QPoint(-1, 0)).lightness());
    // Without a range no press starts a band drag.
    CBoundsSpanSlider none;
    none.resize(500, 80);
    QTest::mousePress(&none, Qt::LeftButton, Qt::NoModifier, QPoint(250, 60));
    EXPECT_FALSE(none.isSpanDragging());
}

namespace {

struct PaintCounter : QObject {
    int paints = 0;
    bool eventFilter(QObject*, QEvent* e) override
    {
        if (e->type() == QEvent::Paint)
            ++paints;
        return false;
    }
};

}  // namespace

// Each second the overview's range and the window slide on with the clock; while no
// handle moves a pixel the slider (and the overview under it) is not painted again.
TEST(BoundsSpanSlider, SlidingWithTheClockPaintsOnlyWhenAHandleMovesAPixel)
{
    Slider f;
    f.s.setSpan(day - 7200, day);
    QApplication::processEvents();
    PaintCounter counter;
    f.s.installEventFilter(&counter);
    for (int k = 1; k <= 30; ++k) {
        f.s.setRange(k, day + k);
        f.s.setSpan(day - 7200 + k, day + k);
        QApplication::processEvents();
    }
    EXPECT_EQ(counter.paints, 0);
    EXPECT_EQ(f.s.lowerValue(), day - 7200 + 30);

    // A window whose start moves by an hour moves its handle: painted again.
    const QRect before = f.s.handleRect(true);
    f.s.setSpan(day - 3600 + 30, day + 30);
    QTRY_VERIFY(counter.paints > 0);
    EXPECT_NE(f.s.handleRect(true), before);
    // And a range that grows moves both handles: painted again.
    counter.paints = 0;
    f.s.setRange(0, 2 * day);
    QTRY_VERIFY(counter.paints > 0);
}
