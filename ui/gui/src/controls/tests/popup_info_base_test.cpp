/*
 * Exercises the info bubble's placement, its one-at-a-time lifetime and the delayed opener that
 * waits for the pointer to rest in a hot area. The placement tests call placeAt without showing
 * the bubble and compare side, position and size with computed values. The lifetime test relies on
 * deferred deletion, so it watches bubbles through QPointer while the event loop runs. The opener
 * tests move the real cursor and share the CDelayedPopup singleton, whose callbacks capture test
 * locals by reference and so must not stay pending when a test returns.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QCursor>
#include <QElapsedTimer>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>

#include "controls/gui_state.h"
#include "controls/popup_info_base.h"

namespace {

// The fixed size pins the bubble's minimum and maximum, so the expected positions can be computed
// from it. The caller deletes the bubble or lets it close itself.
CPopupInfoBaseWidget* bubble(QWidget* parent, int flags, QSize size = QSize(100, 50))
{
    auto* b = new CPopupInfoBaseWidget(parent, flags);
    b->setFixedSize(size);
    b->resize(size);
    return b;
}

// Deletes a bubble that is still current, then runs the event loop once so that queued events do
// not reach the next test.
void closeAll()
{
    if (auto* p = CPopupInfoBaseWidget::currentPopup())
        delete p;
    QApplication::processEvents();
}

// Tells whether a press got through to the widget or was consumed on the way.
class PressCounter : public QWidget {
public:
    int presses = 0;

protected:
    void mousePressEvent(QMouseEvent*) override { ++presses; }
};

}  // namespace

// Placement inside a parent: the available area is the parent's rectangle.
TEST(PopupInfoBase, PlacementTable)
{
    QWidget parent;
    parent.resize(400, 300);
    // Sides are 1 below, 2 above, 4 right and 8 left, and flags combine the allowed ones. The
    // bubble is centred on the placement: its centre x is 169, so x = 169 - 50 = 119, and beside
    // it y = 109 - 25 = 84. To the left, x = 51 makes the bubble share column 150 with the
    // placement.
    struct {
        const char* name;
        int flags;
        QRect placement;
        int side;
        QPoint pos;
    } cases[] = {
        {"below preferred, room both sides", 3, QRect(150, 100, 40, 20), 1, QPoint(119, 120)},
        {"0x20 prefers above", 0x23, QRect(150, 100, 40, 20), 2, QPoint(119, 50)},
        {"only above, no room: below", 2, QRect(150, 10, 40, 20), 1, QPoint(119, 30)},
        {"only below, no room: still below, clamped", 1, QRect(150, 280, 40, 20), 1, QPoint(119, 250)},
        {"only left, no room: right", 8, QRect(20, 100, 40, 20), 4, QPoint(60, 84)},
        {"left or right, room both: right", 12, QRect(150, 100, 40, 20), 4, QPoint(190, 84)},
        {"0x10 prefers left", 0x14, QRect(150, 100, 40, 20), 8, QPoint(51, 84)},
        {"vertical wins without 0x40", 0x5, QRect(150, 100, 40, 20), 1, QPoint(119, 120)},
        {"0x40 takes the horizontal", 0x45, QRect(150, 100, 40, 20), 4, QPoint(190, 84)},
        {"clamped at the left edge", 1, QRect(0, 100, 20, 20), 1, QPoint(0, 120)},
        {"clamped at the right edge", 1, QRect(390, 100, 10, 20), 1, QPoint(300, 120)},
        {"no side allowed", 0, QRect(150, 100, 40, 20), 0, QPoint(0, 0)},
    };
    for (const auto& c : cases) {
        CPopupInfoBaseWidget* b = bubble(&parent, c.flags);
        b->placeAt(c.placement);
        EXPECT_EQ(b->currentSide(), c.side) << c.name;
        EXPECT_EQ(b->pos(), c.pos) << c.name;
        if (c.side == 1 || c.side == 2) {
            // The arrow keeps pointing at the placement's centre even when the bubble was clamped:
            // at the right edge the centre is 394 and the bubble starts at 300, which gives 94.
            EXPECT_EQ(b->arrowOffset(), c.placement.center().x() - c.pos.x()) << c.name;
        }
        delete b;
    }
}

TEST(PopupInfoBase, LargerThanTheCutAreaShrinks)
{
    QWidget parent;
    parent.resize(400, 300);
    CPopupInfoBaseWidget* b = new CPopupInfoBaseWidget(&parent, 1);
    // Only resize is used here, since a fixed size would keep placeAt from shrinking the bubble.
    b->resize(500, 250);
    b->placeAt(QRect(150, 100, 40, 20));
    // Below the placement 300 - 120 = 180 rows remain, and the width is cut to the parent's 400.
    EXPECT_EQ(b->size(), QSize(400, 180));
    EXPECT_EQ(b->pos(), QPoint(0, 120));
    delete b;
}

// Without a parent the bubble keeps to the screen: on each edge it opens inwards.
TEST(PopupInfoBase, OpensInwardsOnEachScreenEdge)
{
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    // Both sides of an axis are allowed in each row, so the lack of room at the screen edge has to
    // decide. QRect's right and bottom are inclusive, so bottom - 9 with height 10 ends exactly on
    // the last row.
    struct {
        const char* name;
        int flags;
        QRect placement;
        int side;
    } cases[] = {
        {"top edge", 3, QRect(screen.center().x() - 10, screen.top(), 20, 10), 1},
        {"bottom edge", 3, QRect(screen.center().x() - 10, screen.bottom() - 9, 20, 10), 2},
        {"left edge", 12, QRect(screen.left(), screen.center().y() - 5, 10, 10), 4},
        {"right edge", 12, QRect(screen.right() - 9, screen.center().y() - 5, 10, 10), 8},
    };
    for (const auto& c : cases) {
        CPopupInfoBaseWidget* b = bubble(nullptr, c.flags, QSize(80, 60));
        b->placeAt(c.placement);
        EXPECT_EQ(b->currentSide(), c.side) << c.name;
        EXPECT_TRUE(screen.contains(QRect(b->pos(), b->size()))) << c.name;
        switch (c.side) {
        case 1:
            EXPECT_EQ(b->y(), c.placement.bottom() + 1) << c.name;
            break;
        case 2:
            EXPECT_EQ(b->y() + b->height(), c.placement.top()) << c.name;
            break;
        case 4:
            EXPECT_EQ(b->x(), c.placement.right() + 1) << c.name;
            break;
        case 8:
            EXPECT_EQ(b->x() + b->width(), c.placement.left() + 1) << c.name;
            break;
        }
        delete b;
    }
}

TEST(PopupInfoBase, OneBubbleAtATimeAndClosingIsAnnouncedOnce)
{
    QWidget parent;
    parent.resize(400, 300);
    parent.show();
    CPopupInfoBaseWidget* first = bubble(&parent, 1);
    QSignalSpy firstClosing(first, &CPopupInfoBaseWidget::infoClosing);
    QPointer<CPopupInfoBaseWidget> firstAlive(first);
    first->showInfo(QRect(10, 10, 20, 20), QRect(10, 10, 20, 20));
    EXPECT_TRUE(CGuiState::instance().popupShown);
    CPopupInfoBaseWidget* second = bubble(&parent, 1);
    // Constructing the second bubble is enough to close the first; it does not have to be shown.
    EXPECT_EQ(firstClosing.count(), 1);
    // The first object still exists here because its deletion waits for the event loop, which has
    // not run since. Closing it again must not repeat the signal.
    first->closeInfo();
    EXPECT_EQ(firstClosing.count(), 1);
    // The empty second rectangle leaves this bubble without an anchor, which the non-forced close
    // below depends on.
    second->showInfo(QRect(50, 50, 20, 20), QRect());
    QTRY_VERIFY(firstAlive.isNull());
    EXPECT_EQ(CPopupInfoBaseWidget::currentPopup(), second);
    // Without an anchor even a non-forced close closes it.
    QPointer<CPopupInfoBaseWidget> secondAlive(second);
    CPopupInfoBaseWidget::closeCurrentPopup(false);
    QTRY_VERIFY(secondAlive.isNull());
    EXPECT_EQ(CPopupInfoBaseWidget::currentPopup(), nullptr);
    EXPECT_FALSE(CGuiState::instance().popupShown);
}

TEST(PopupInfoBase, DelayedOpenerOpensAfter400ms)
{
    PressCounter w;
    w.resize(200, 100);
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    const QRect hot(w.mapToGlobal(QPoint(10, 10)), QSize(50, 30));
    QCursor::setPos(hot.center());
    // The window system may apply a cursor move late, so the test waits until the new position is
    // reported.
    QTRY_COMPARE(QCursor::pos(), hot.center());

    int shown = 0;
    QElapsedTimer clock;
    clock.start();
    showPopupDelayed([&] { ++shown; }, hot);
    const QTimer& timer = CDelayedPopup::instance().timer();
    EXPECT_EQ(timer.interval(), 400);
    EXPECT_TRUE(timer.isSingleShot());
    EXPECT_TRUE(timer.isActive());
    EXPECT_EQ(shown, 0);
    QTRY_COMPARE_WITH_TIMEOUT(shown, 1, 3000);
    // The clock starts before the request, so it covers the whole wait; the 10 ms of slack allow
    // for a timer that fires slightly early.
    EXPECT_GE(clock.elapsed(), 390);
}

TEST(PopupInfoBase, DelayedOpenerDoesNotOpenWhenThePointerLeftFirst)
{
    PressCounter w;
    w.resize(200, 100);
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    const QRect hot(w.mapToGlobal(QPoint(10, 10)), QSize(50, 30));
    QCursor::setPos(hot.center());
    QTRY_COMPARE(QCursor::pos(), hot.center());

    int shown = 0;
    showPopupDelayed([&] { ++shown; }, hot);
    QSignalSpy fired(const_cast<QTimer*>(&CDelayedPopup::instance().timer()), &QTimer::timeout);
    const QPoint away = w.mapToGlobal(QPoint(150, 80));
    QCursor::setPos(away);
    QTRY_COMPARE(QCursor::pos(), away);
    // Waiting for the timeout itself proves that the opener had its chance and declined. wait()
    // counts only signals emitted after it starts, so the cursor move above has to finish within
    // the 400 ms.
    ASSERT_TRUE(fired.wait(3000));
    EXPECT_EQ(shown, 0);
    EXPECT_FALSE(CDelayedPopup::instance().pending());
}

TEST(PopupInfoBase, ClickInsideTheHotAreaOpensAtOnceAndIsConsumed)
{
    PressCounter w;
    w.resize(200, 100);
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    const QPoint inside(30, 20);
    const QRect hot(w.mapToGlobal(QPoint(10, 10)), QSize(50, 30));
    QCursor::setPos(w.mapToGlobal(inside));
    QTRY_COMPARE(QCursor::pos(), w.mapToGlobal(inside));

    int shown = 0;
    showPopupDelayed([&] { ++shown; }, hot);
    // mouseClick takes widget coordinates while the hot area is global; (30, 20) lies inside the
    // local area that starts at (10, 10) and measures 50 x 30.
    QTest::mouseClick(&w, Qt::LeftButton, Qt::NoModifier, inside);
    EXPECT_EQ(shown, 1);
    EXPECT_EQ(w.presses, 0);
    // Opening by click does not stop the timer, so an active timer alone does not mean that a
    // popup is still to come; pending() is the state to ask.
    EXPECT_TRUE(CDelayedPopup::instance().timer().isActive());

    // A click elsewhere cancels a pending wait and reaches its widget.
    showPopupDelayed([&] { ++shown; }, hot);
    const QPoint outside(150, 80);
    QCursor::setPos(w.mapToGlobal(outside));
    QTRY_COMPARE(QCursor::pos(), w.mapToGlobal(outside));
    QTest::mouseClick(&w, Qt::LeftButton, Qt::NoModifier, outside);
    // Still 1: the second request was dropped without running its callback.
    EXPECT_EQ(shown, 1);
    EXPECT_EQ(w.presses, 1);
    EXPECT_FALSE(CDelayedPopup::instance().pending());
    closeAll();
}
