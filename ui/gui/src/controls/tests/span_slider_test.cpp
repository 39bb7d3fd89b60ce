/*
 * Tests the two-handled slider through its setters, mouse drags and keys, including a subclass
 * that enforces a minimum span. TestSlider asks the style where a handle would sit for a value,
 * and drag turns two such points into a press, a run of moves and a release. Tests that drag call
 * setUp first, because handle positions depend on the range and the widget's size. Signal spies
 * are attached after the initial values are set, so they count only the changes under test.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QStyleOptionSlider>
#include <QTest>

#include "controls/span_slider.h"

namespace {

class TestSlider : public QxtSpanSlider {
public:
    TestSlider() : QxtSpanSlider(Qt::Horizontal) {}
    // Works for any value in the range, not just the current ones, because position and value are
    // overwritten in a copy of the style option. That gives drags a target the handle has not
    // reached yet.
    QPoint handleCentre(int value)
    {
        QStyleOptionSlider opt;
        initStyleOption(&opt);
        opt.sliderPosition = value;
        opt.sliderValue = value;
        return style()->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderHandle, this).center();
    }
};

// The range slider of the traffic overview keeps a minimum span this way.
class MinSpanSlider : public TestSlider {
public:
    int minimumSpan = 0;
    // Each setter limits its own handle against the other one and then calls the base class by
    // name, which avoids recursion. With upper = 100 and a span of 30, a lower value of 95 becomes
    // 70.
    void setLowerValue(int v) override { QxtSpanSlider::setLowerValue(qMin(v, upperValue() - minimumSpan)); }
    void setUpperValue(int v) override { QxtSpanSlider::setUpperValue(qMax(v, lowerValue() + minimumSpan)); }
};

void drag(QWidget* w, QPoint from, QPoint to)
{
    QTest::mousePress(w, Qt::LeftButton, Qt::NoModifier, from);
    // One pixel per event, as a real pointer moves.
    const int steps = qMax(1, (to - from).manhattanLength());
    for (int i = 1; i <= steps; ++i) {
        // Multiplying before dividing makes the last step land exactly on the end point.
        const QPoint p = from + (to - from) * i / steps;
        QMouseEvent move(QEvent::MouseMove, p, w->mapToGlobal(p), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(w, &move);
    }
    QTest::mouseRelease(w, Qt::LeftButton, Qt::NoModifier, to);
}

// Returns void because ASSERT_TRUE needs that; a failure leaves only this helper.
void setUp(TestSlider& s)
{
    s.setRange(0, 100);
    s.resize(300, 24);
    s.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&s));
}

}  // namespace

TEST(SpanSlider, SetSpanOrdersAndClamps)
{
    TestSlider s;
    s.setRange(0, 100);
    QSignalSpy span(&s, &QxtSpanSlider::spanChanged);
    s.setSpan(80, 20);
    EXPECT_EQ(s.lowerValue(), 20);
    EXPECT_EQ(s.upperValue(), 80);
    EXPECT_EQ(span.count(), 1);
    // Clamped to 0 and 100, this is the second real change and accounts for the second signal
    // counted below.
    s.setSpan(-5, 500);
    EXPECT_EQ(s.lowerValue(), 0);
    EXPECT_EQ(s.upperValue(), 100);
    s.setSpan(0, 100);
    EXPECT_EQ(span.count(), 2);  // unchanged: no signal
    // A lower value above the upper one makes them change places.
    s.setSpan(20, 40);
    s.setLowerValue(70);
    EXPECT_EQ(s.lowerValue(), 40);
    EXPECT_EQ(s.upperValue(), 70);
}

TEST(SpanSlider, NewRangeClampsTheSpan)
{
    TestSlider s;
    s.setRange(0, 100);
    s.setSpan(20, 80);
    QSignalSpy lower(&s, &QxtSpanSlider::lowerValueChanged);
    QSignalSpy upper(&s, &QxtSpanSlider::upperValueChanged);
    QSignalSpy span(&s, &QxtSpanSlider::spanChanged);
    s.setRange(30, 50);
    EXPECT_EQ(s.lowerValue(), 30);
    EXPECT_EQ(s.upperValue(), 50);
    EXPECT_EQ(lower.count(), 1);
    EXPECT_EQ(upper.count(), 1);
    // At least one signal is required, since both ends move and each may announce the span
    // separately.
    EXPECT_GE(span.count(), 1);
}

TEST(SpanSlider, DraggingTheLowerHandlePastTheUpperSwapsThem)
{
    TestSlider s;
    setUp(s);
    s.setSpan(20, 60);
    QSignalSpy lower(&s, &QxtSpanSlider::lowerValueChanged);
    QSignalSpy upper(&s, &QxtSpanSlider::upperValueChanged);
    drag(&s, s.handleCentre(20), s.handleCentre(85));
    EXPECT_EQ(s.lowerValue(), 60);
    // The slider has about three pixels per value, so pixel rounding may shift the result by one.
    EXPECT_NEAR(s.upperValue(), 85, 1);
    ASSERT_FALSE(lower.isEmpty());
    ASSERT_FALSE(upper.isEmpty());
    EXPECT_EQ(lower.last().at(0).toInt(), 60);
    EXPECT_EQ(upper.last().at(0).toInt(), s.upperValue());
    // The dragged handle went on as the upper one: a key step now moves the other.
    const int up = s.upperValue();
    s.setFocus();
    QTest::keyClick(&s, Qt::Key_End);
    EXPECT_EQ(s.upperValue(), 100);
    EXPECT_EQ(s.lowerValue(), 60);
    (void)up;
}

TEST(SpanSlider, NoOverlappingNeverMeets)
{
    TestSlider s;
    setUp(s);
    s.setHandleMovementMode(QxtSpanSlider::NoOverlapping);
    s.setSpan(20, 60);
    drag(&s, s.handleCentre(20), s.handleCentre(90));
    // The dragged handle stops one value short of the other: 60 - 1 = 59.
    EXPECT_EQ(s.lowerValue(), 59);
    EXPECT_EQ(s.upperValue(), 60);
}

TEST(SpanSlider, SubclassMinimumSpanHoldsForDragsKeysAndCode)
{
    MinSpanSlider s;
    s.minimumSpan = 30;
    setUp(s);
    s.setSpan(10, 70);
    // Upper handle dragged down onto the lower one.
    drag(&s, s.handleCentre(70), s.handleCentre(15));
    EXPECT_EQ(s.lowerValue(), 10);
    // The limit is 10 + 30 = 40, although the pointer went on to 15.
    EXPECT_EQ(s.upperValue(), 40);
    // Keys on the main (lower) handle.
    s.setFocus();
    // The lower handle is already at its limit, 40 - 30 = 10, so none of the presses may narrow
    // the span. The two checks together demand exactly 30.
    for (int i = 0; i < 40; ++i)
        QTest::keyClick(&s, Qt::Key_Right);
    EXPECT_LE(s.upperValue() - s.lowerValue(), 30 + 0);
    EXPECT_GE(s.upperValue() - s.lowerValue(), 30);
    // From code.
    s.setSpan(0, 100);
    s.setLowerValue(95);
    EXPECT_EQ(s.lowerValue(), 70);
    // The lower value is 70 now, so the smallest upper value allowed is 70 + 30 = 100.
    s.setUpperValue(75);
    EXPECT_EQ(s.upperValue(), 100);
}

TEST(SpanSlider, PressIgnoredOnAnEmptyRange)
{
    TestSlider s;
    // setUp would install the range 0 to 100, so the window is prepared by hand here.
    s.setRange(5, 5);
    s.resize(300, 24);
    s.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&s));
    QTest::mousePress(&s, Qt::LeftButton, Qt::NoModifier, s.handleCentre(5));
    EXPECT_FALSE(s.isSliderDown());
    // The release balances the press, so no button stays held for later tests.
    QTest::mouseRelease(&s, Qt::LeftButton, Qt::NoModifier, s.handleCentre(5));
}
