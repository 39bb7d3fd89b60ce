// The firewall's tray window and its cards as the block controller drives them: the queue
// with its paging and count, answering cards, block-all, placement beside the taskbar,
// the cards' animation and answers, and the picture of a window with three cards.
#include "tray_steps.h"

#include <firewall/ask_connect_widget.h>
#include <firewall/block_all_widget.h>
#include <firewall/firewall_drop_down_button.h>
#include <firewall/firewall_tray_animation.h>
#include <firewall/firewall_tray_window.h>

#include <app_descriptor.h>
#include <controls/country_flag.h>
#include <controls/elided_label.h>
#include <shell/testing/gui_test.h>
#include <tray/alert_tray_notify.h>
#include <tray/tray_notify_window.h>

#include <gtest/gtest.h>

#include <QAction>
#include <QCursor>
#include <QPointer>
#include <QLabel>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QSignalSpy>

#include <string>
#include <vector>

namespace {

AppDescriptor app(int id, const QString& name)
{
    AppDescriptor a(id);
    a.description = name;
    return a;
}

// Reads the label even while it is hidden, so the queue test asks pagingShown before it compares
// the text.
QString countText(FirewallTrayWindow* w) { return w->findChild<QLabel*>(QStringLiteral("popupsCountLabel"))->text(); }

// True only when both buttons and the label are shown; one hidden control is enough for false.
// isHidden looks at a widget's own flag, so the answer does not depend on the window being on the
// screen yet.
bool pagingShown(FirewallTrayWindow* w)
{
    return !w->findChild<QPushButton*>(QStringLiteral("prevButton"))->isHidden() &&
           !w->findChild<QPushButton*>(QStringLiteral("nextButton"))->isHidden() &&
           !w->findChild<QLabel*>(QStringLiteral("popupsCountLabel"))->isHidden();
}

// Which cards are on show, by queue index.
std::vector<int> shownCards(FirewallTrayWindow* w)
{
    // Comparing the whole list with one index checks two things at once: the right card is on show
    // and no other is. After paging, the tests call finishAnimations first so that they read the
    // settled state.
    std::vector<int> shown;
    for (int i = 0; i < w->queue().size(); ++i)
        if (!w->queue()[i]->isHidden())
            shown.push_back(i);
    return shown;
}

// The cards of a test share one window, reached through FirewallTrayWindow::current(). The page
// widget stays alive while that window is taken down, as TearDown runs before the members are
// destroyed.
class FirewallTray : public ::testing::Test {
protected:
    void TearDown() override
    {
        // The window is not a member, so it would stay for the next test. Deleting it does nothing
        // when the test has closed it already, as current() is then null; the deferred deletions
        // follow, and empty areas undo any placement a test set.
        delete FirewallTrayWindow::current();
        deleteLaterNow();
        FirewallTrayWindow::setScreenAreas({}, {});
    }

    CAskConnectWidget* ask(int id)
    {
        // The id is written into the last part of the address so that a test can read it back from
        // the card: 102 gives prog102 at 10.0.0.102. Ids up to 255 keep the address valid. The
        // result is null while the block-all card is up.
        return showAskConnect(app(id, QStringLiteral("prog%1").arg(id)), QStringLiteral("10.0.0.%1").arg(id),
                              QStringLiteral("de"), &page);
    }

    QWidget page;
};

struct QueueCase {
    const char* name;
    int cards;
    std::string clicks;  // 'n' next, 'p' previous
    int current;         // the card on show afterwards
    const char* count;   // the count label, "" when the paging controls are hidden
    const char* background;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in its messages;
// without it a failure would show the struct's raw bytes.
void PrintTo(const QueueCase& c, std::ostream* os) { *os << c.name; }

class FirewallTrayQueue : public FirewallTray, public ::testing::WithParamInterface<QueueCase> {};

TEST_P(FirewallTrayQueue, PagingCountAndBackground)
{
    const QueueCase& c = GetParam();
    for (int i = 0; i < c.cards; ++i)
        ASSERT_NE(ask(100 + i), nullptr);
    FirewallTrayWindow* w = FirewallTrayWindow::current();
    ASSERT_NE(w, nullptr);
    ASSERT_EQ(w->queue().size(), c.cards);
    EXPECT_EQ(shownCards(w), std::vector<int>{0}) << "the first card stays on show while others queue";
    for (char k : c.clicks) {
        QTest::mouseClick(w->findChild<QPushButton*>(QString::fromLatin1(k == 'n' ? "nextButton" : "prevButton")),
                          Qt::LeftButton);
        // A click starts a slide and a fade; they are run to their end before the next click, so
        // that each step starts from a settled card.
        finishAnimations();
    }
    EXPECT_EQ(w->currentIndex(), c.current);
    EXPECT_EQ(shownCards(w), std::vector<int>{c.current});
    EXPECT_EQ(w->queue()[c.current]->pos(), QPoint(0, 0));
    // The std::string makes this compare characters; two const char pointers would compare
    // addresses.
    EXPECT_EQ(pagingShown(w), std::string(c.count) != "");
    if (pagingShown(w)) {
        EXPECT_EQ(countText(w), QString::fromLatin1(c.count));
    }
    EXPECT_EQ(w->backgroundName(), QString::fromLatin1(c.background));
    EXPECT_EQ(w->queue().size(), c.cards) << "paging removes nothing";
}

// With three cards, nnn goes 0, 1, 2 and back to 0, and p from 0 lands on 2. The label counts the
// queued cards and not the position, so it stays 3 after a click, and it stops at 99 for 150
// cards. The background depends on the count as well: 1, 2, and 3+ from three cards on.
INSTANTIATE_TEST_SUITE_P(Cases, FirewallTrayQueue,
                         ::testing::Values(QueueCase{"one_card_no_paging", 1, "", 0, "", "1"},
                                           QueueCase{"two_cards", 2, "", 0, "2", "2"},
                                           QueueCase{"three_cards", 3, "", 0, "3", "3+"},
                                           QueueCase{"four_cards_keep_three_plus", 4, "", 0, "4", "3+"},
                                           QueueCase{"next_pages_on", 3, "n", 1, "3", "3+"},
                                           QueueCase{"next_from_the_last_wraps_to_the_first", 3, "nnn", 0, "3", "3+"},
                                           QueueCase{"previous_from_the_first_wraps_to_the_last", 3, "p", 2, "3", "3+"},
                                           QueueCase{"previous_then_next_comes_back", 3, "pn", 0, "3", "3+"},
                                           QueueCase{"two_cards_next_wraps", 2, "nn", 0, "2", "2"},
                                           QueueCase{"hundred_fifty_cards_read_99", 150, "p", 149, "99", "3+"}),
                         [](const auto& i) { return std::string(i.param.name); });

struct AnswerCase {
    const char* name;
    int cards;
    int pageTo;             // next clicks before answering
    std::vector<int> left;  // app ids queued afterwards
    int current;            // index on show afterwards
    bool paging;
};

void PrintTo(const AnswerCase& c, std::ostream* os) { *os << c.name; }

class FirewallTrayAnswer : public FirewallTray, public ::testing::WithParamInterface<AnswerCase> {};

TEST_P(FirewallTrayAnswer, TheAnsweredCardGoesAndTheNextComesOnShow)
{
    const AnswerCase& c = GetParam();
    for (int i = 0; i < c.cards; ++i)
        ask(100 + i);
    FirewallTrayWindow* w = FirewallTrayWindow::current();
    for (int i = 0; i < c.pageTo; ++i) {
        w->showNext();
        finishAnimations();
    }
    // The card answered has to be the one on show: dismissing a waiting one leaves the queue as it
    // is, which ACardNotOnShowIsNotDismissed checks.
    CAskConnectWidget* answered = w->queue()[w->currentIndex()];
    dismissAnsweredAsk(answered);
    finishAnimations();
    std::vector<int> ids;
    for (CAskConnectWidget* card : w->queue())
        ids.push_back(card->findChild<QLabel*>(QStringLiteral("askIpAddrLabel"))->text().section('.', 3).toInt());
    EXPECT_EQ(ids, c.left);
    EXPECT_EQ(w->currentIndex(), c.current);
    EXPECT_EQ(shownCards(w), std::vector<int>{c.current});
    EXPECT_EQ(pagingShown(w), c.paging);
    // These cases leave two cards at the most, so paging controls on show go with background 2 and
    // hidden ones with 1.
    EXPECT_EQ(w->backgroundName(), QString::fromLatin1(c.paging ? "2" : "1"));
}

// From 100, 101, 102 with one page step, 101 goes and the index stays 1, which is now 102. With
// two steps, 102 goes, index 2 no longer exists and the window wraps to 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, FirewallTrayAnswer,
    ::testing::Values(AnswerCase{"the_middle_of_three_brings_the_third", 3, 1, {100, 102}, 1, true},
                      AnswerCase{"the_last_of_three_brings_the_first", 3, 2, {100, 101}, 0, true},
                      AnswerCase{"the_first_of_two_leaves_one", 2, 0, {101}, 0, false}),
    [](const auto& i) { return std::string(i.param.name); });

TEST_F(FirewallTray, AnsweringTheOnlyCardClosesTheWindowAtOnce)
{
    EXPECT_FALSE(FirewallTrayWindow::visibleGeometry().isValid());
    CAskConnectWidget* only = ask(7);
    // A guarded pointer turns null when its object dies; that is how the end of the test tells a
    // closed window from a deleted one.
    QPointer<FirewallTrayWindow> first = FirewallTrayWindow::current();
    EXPECT_TRUE(FirewallTrayWindow::visibleGeometry().isValid());
    EXPECT_EQ(FirewallTrayWindow::visibleGeometry().size(), QSize(345, 184));
    QPointer<CAskConnectWidget> card = only;
    dismissAnsweredAsk(only);
    // The static pointer is cleared at once while the window object itself still waits for its
    // deferred deletion, so the next ask does not get a window on its way out.
    EXPECT_EQ(FirewallTrayWindow::current(), nullptr);
    EXPECT_FALSE(FirewallTrayWindow::visibleGeometry().isValid());
    EXPECT_FALSE(hasPendingAsks());
    // The next ask, even before the old window is gone, gets a new window.
    ASSERT_NE(ask(8), nullptr);
    // The old window still exists here, so a different address really means a second window.
    EXPECT_NE(FirewallTrayWindow::current(), first.data());
    deleteLaterNow();
    EXPECT_TRUE(first.isNull());
    EXPECT_TRUE(card.isNull());
    EXPECT_EQ(FirewallTrayWindow::current()->queue().size(), 1);
}

TEST_F(FirewallTray, ACardNotOnShowIsNotDismissed)
{
    ask(1);
    CAskConnectWidget* second = ask(2);
    // Card 1 came first and is on show, so answering card 2 while it waits must leave both in the
    // queue.
    dismissAnsweredAsk(second);
    finishAnimations();
    EXPECT_EQ(FirewallTrayWindow::current()->queue().size(), 2);
}

TEST_F(FirewallTray, BlockAllDropsTheAsksAndRefusesNewOnesUntilClosed)
{
    CFirewallDropDownButton pageButton;
    QPointer<CAskConnectWidget> a = ask(1), b = ask(2);
    EXPECT_TRUE(hasPendingAsks());
    EXPECT_FALSE(isBlockAllShown());
    showBlockAllWindow(&pageButton, &page);
    FirewallTrayWindow* w = FirewallTrayWindow::current();
    ASSERT_TRUE(isBlockAllShown());
    CBlockAllWidget* card = w->blockAllCard();
    EXPECT_FALSE(card->isHidden());
    EXPECT_EQ(card->pos(), QPoint(0, 0));
    EXPECT_FALSE(pagingShown(w));
    EXPECT_EQ(w->backgroundName(), QStringLiteral("1"));
    // The dropped cards are deleted through the event loop, so the pointers are only certain to be
    // null after this.
    deleteLaterNow();
    EXPECT_TRUE(a.isNull() && b.isNull());
    EXPECT_EQ(ask(3), nullptr);
    EXPECT_FALSE(hasPendingAsks());
    // Asking again for the card keeps it.
    showBlockAllWindow(&pageButton, &page);
    EXPECT_EQ(w->blockAllCard(), card);

    updateBlockAllMenuMode(true);
    auto* own = card->findChild<CFirewallDropDownButton*>(QStringLiteral("ballMenuButton"));
    EXPECT_EQ(own->text(), own->askToConnectAction->text());
    updateBlockAllMenuMode(false);
    EXPECT_EQ(own->text(), own->clickToBlockAction->text());

    QPointer<FirewallTrayWindow> gone = w;
    closeBlockAll();
    EXPECT_FALSE(isBlockAllShown());
    deleteLaterNow();
    EXPECT_TRUE(gone.isNull());
    EXPECT_NE(ask(4), nullptr) << "a new window takes asks again";
    // Without a block-all card these change nothing.
    closeBlockAll();
    addBlockAllAppIcon(app(5, QStringLiteral("x")));
    updateBlockAllMenuMode(true);
    EXPECT_NE(FirewallTrayWindow::current(), nullptr);
}

// The available area is the screen less the taskbar, so the side on which the two differ is the
// side the taskbar is on; equal rectangles mean no taskbar.
struct PlaceCase {
    const char* name;
    QRect screen;
    QRect available;
    QPoint topLeft;
};

void PrintTo(const PlaceCase& c, std::ostream* os) { *os << c.name; }

class FirewallTrayPlace : public FirewallTray, public ::testing::WithParamInterface<PlaceCase> {};

TEST_P(FirewallTrayPlace, BesideTheTaskbar)
{
    const PlaceCase& c = GetParam();
    // Set before the ask opens the window. For the bottom case, QRect's right is 0 + 1280 - 1 =
    // 1279 and its bottom 989, so the corner is 1279 - 345 - 1 - 5 = 928 and 989 - 184 - 18 = 787.
    FirewallTrayWindow::setScreenAreas(c.screen, c.available);
    ask(1);
    EXPECT_EQ(FirewallTrayWindow::visibleGeometry().topLeft(), c.topLeft);
}

// Right edge x = right - 345 - 1 - 5; bottom y = bottom - 184 - 18 (inclusive coordinates).
INSTANTIATE_TEST_SUITE_P(
    Cases, FirewallTrayPlace,
    ::testing::Values(
        PlaceCase{"bottom", {0, 0, 1280, 1024}, {0, 0, 1280, 990}, {1280 - 1 - 345 - 1 - 5, 989 - 184 - 18}},
        PlaceCase{"left", {0, 0, 1280, 1024}, {40, 0, 1240, 1024}, {40 - 5, 1023 - 184 - 18}},
        PlaceCase{"top", {0, 0, 1280, 1024}, {0, 30, 1280, 994}, {1279 - 345 - 1 - 5, 30 + 18}},
        PlaceCase{"right", {0, 0, 1280, 1024}, {0, 0, 1240, 1024}, {1239 - 345 - 1 - 5, 1023 - 184 - 18}},
        PlaceCase{"none", {0, 0, 1280, 1024}, {0, 0, 1280, 1024}, {1279 - 345 - 1 - 5, 1023 - 184 - 18}}),
    [](const auto& i) { return std::string(i.param.name); });

TEST_F(FirewallTray, OpenTrayNotificationsMoveOutOfTheWindowsWay)
{
    const QRect screen(0, 0, 1280, 1024), available(0, 0, 1280, 990);
    CTrayNotifyWindow::setScreenAreas(screen, available);
    FirewallTrayWindow::setScreenAreas(screen, available);
    QCursor::setPos(5, 5);
    QPointer<CAlertInfoTrayNotifyWindow> note =
        showAlertTrayNotify(AlertInfo(nullptr, 1, AlertInfo::NetworkAccess, 1'700'000'000));
    ASSERT_TRUE(note);
    // The notification has to be in the way to begin with, or the checks after the ask would pass
    // without anything having moved.
    ASSERT_TRUE(note->geometry().intersects(QRect(1280 - 352, 990 - 202, 345, 184))) << "where the window will stand";
    ask(1);
    const QRect fw = FirewallTrayWindow::visibleGeometry();
    EXPECT_FALSE(note->geometry().intersects(fw));
    EXPECT_LT(note->geometry().bottom(), fw.top());
    // TearDown clears up only the firewall window, so this test removes its notification and
    // resets the notification's areas itself.
    delete note.data();
    CTrayNotifyWindow::setScreenAreas({}, {});
}

// Frames of 36 x 36 side by side.
QPixmap strip(int frames)
{
    QPixmap p(36 * frames, 36);
    p.fill(Qt::red);
    return p;
}

TEST(FirewallTrayAnimation, StripsPlayOnceLoopAndPause)
{
    CFirewallTrayAnimation a;
    QSignalSpy finished(&a, &CFirewallTrayAnimation::animationFinished);
    // The last two arguments are, in order, do not start and play once. A strip of 30 at a frame
    // width of 36 holds 30 / 36 = 0 whole frames, so no timer runs and nextFrame stays at 0.
    a.setPixmap(QPixmap(30, 36), 36, false, false);
    EXPECT_EQ(a.frameCount(), 0) << "a strip narrower than one frame has none";
    EXPECT_FALSE(a.frameTimerRef().isActive());
    a.nextFrame();
    EXPECT_EQ(a.currentFrame(), 0);
    // An empty pixmap has height 0, so taking the frame width from the height gives 0 as well; the
    // result has to be no frames.
    a.setPixmap(QPixmap(), 0, false, false);
    EXPECT_EQ(a.frameCount(), 0);

    a.setPixmap(strip(3), 0, false, true);
    EXPECT_EQ(a.frameWidth(), 36) << "0 takes the strip's height";
    EXPECT_EQ(a.frameTimerRef().interval(), 41);
    EXPECT_TRUE(a.frameTimerRef().isActive());
    a.nextFrame();
    a.nextFrame();
    EXPECT_EQ(finished.count(), 0);
    // Frames 0, 1 and 2 have had their turn; this step would pass the last one, and only now is
    // the end signalled.
    a.nextFrame();
    EXPECT_EQ(finished.count(), 1);

    // Looping without a pause goes straight back to frame 0.
    a.setPixmap(strip(2), 36, false, false);
    a.nextFrame();
    a.nextFrame();
    EXPECT_EQ(a.currentFrame(), 0);
    EXPECT_TRUE(a.frameTimerRef().isActive());

    // With a pause: 5 s on the last frame between passes, and 5 s on frame 0 before the first.
    a.setPauseBetweenLoops(true);
    a.setPixmap(strip(2), 36, false, false);
    EXPECT_FALSE(a.frameTimerRef().isActive());
    EXPECT_TRUE(a.pauseTimerRef().isActive());
    EXPECT_EQ(a.pauseTimerRef().interval(), 5000);
    // Called by hand so that the test need not wait the 5 s for the pause to end.
    a.restartLoop();
    EXPECT_TRUE(a.frameTimerRef().isActive());
    a.nextFrame();
    a.nextFrame();
    // The pass goes 0, 1 and then rests on 1, where the strip without a pause went back to 0. The
    // finished count stays at 1 below, as looping passes do not signal an end.
    EXPECT_EQ(a.currentFrame(), 1);
    EXPECT_FALSE(a.frameTimerRef().isActive());
    EXPECT_TRUE(a.pauseTimerRef().isActive());
    EXPECT_EQ(finished.count(), 1);

    // Asked not to start, nothing runs.
    a.setPixmap(strip(2), 36, true, false);
    EXPECT_FALSE(a.frameTimerRef().isActive());
    EXPECT_FALSE(a.pauseTimerRef().isActive());
}

TEST_F(FirewallTray, AskCardsAnimateWhenOnShowAndAnswerOncePerClick)
{
    CAskConnectWidget* first = ask(1);
    CAskConnectWidget* second = ask(2);
    CFirewallTrayAnimation* a1 = first->findChild<CFirewallTrayAnimation*>(QStringLiteral("askConnectAnimation"));
    CFirewallTrayAnimation* a2 = second->animation();
    ASSERT_NE(a1, nullptr);
    EXPECT_TRUE(a1->playsOnce());
    EXPECT_TRUE(a1->frameTimerRef().isActive());
    EXPECT_EQ(a1->geometry(), QRect(4, 4, 36, 36));
    EXPECT_FALSE(a2->playsOnce());
    EXPECT_FALSE(a2->frameTimerRef().isActive()) << "a queued card waits";
    // The introduction ends into the loop, which never pauses.
    for (int i = 0; i < a1->frameCount(); ++i)
        a1->nextFrame();
    // The last step of the introduction brings in the loop, so playsOnce turns false while the
    // frame timer goes on.
    EXPECT_FALSE(a1->playsOnce());
    EXPECT_TRUE(a1->frameTimerRef().isActive());

    FirewallTrayWindow* w = FirewallTrayWindow::current();
    // During the change both cards are on the move, so both animations run until finishAnimations
    // ends the fade.
    w->showNext();
    EXPECT_TRUE(a2->frameTimerRef().isActive()) << "sliding in starts it";
    EXPECT_TRUE(a1->frameTimerRef().isActive()) << "paging away stops it only when the fade ends";
    finishAnimations();
    EXPECT_FALSE(a1->frameTimerRef().isActive());

    QSignalSpy answers(second, &CAskConnectWidget::answered);
    // A click only signals the answer and nothing here dismisses the card, so both buttons can be
    // tried on the same one.
    QTest::mouseClick(second->findChild<QPushButton*>(QStringLiteral("askDenyButton")), Qt::LeftButton);
    QTest::mouseClick(second->findChild<QPushButton*>(QStringLiteral("askAllowButton")), Qt::LeftButton);
    ASSERT_EQ(answers.count(), 2);
    EXPECT_EQ(answers[0][0].value<CAskConnectWidget*>(), second);
    EXPECT_TRUE(answers[0][1].toBool()) << "Deny blocks";
    EXPECT_FALSE(answers[1][1].toBool()) << "Allow allows";
}

TEST_F(FirewallTray, AskCardTextsAndFlags)
{
    CAskConnectWidget* card =
        showAskConnect(app(3, QStringLiteral("curl")), QStringLiteral("example.test"), QString(), &page);
    EXPECT_EQ(card->findChild<CElidedLabel*>(QStringLiteral("askNameLabel"))->text(),
              QStringLiteral("First Network Access"));
    EXPECT_EQ(card->findChild<CElidedLabel*>(QStringLiteral("askDescLabel"))->text(),
              QStringLiteral("New application is trying to connect."));
    EXPECT_EQ(card->findChild<CElidedLabel*>(QStringLiteral("askAppNameLabel"))->text(), QStringLiteral("curl"));
    EXPECT_EQ(card->findChild<CElidedLabel*>(QStringLiteral("askIpAddrLabel"))->text(), QStringLiteral("example.test"));
    EXPECT_TRUE(card->findChild<CElidedLabel*>(QStringLiteral("askIpAddrLabel"))->toolTip().isEmpty());
    const QString longHost = QStringLiteral("a-very-long-host-name.download-mirror.example.org");
    CAskConnectWidget longCard(app(4, QStringLiteral("wget")), longHost, QString());
    EXPECT_EQ(longCard.findChild<CElidedLabel*>(QStringLiteral("askIpAddrLabel"))->toolTip(), longHost)
        << "a cut host name is there in full as a tool tip";
    EXPECT_EQ(card->findChild<QPushButton*>(QStringLiteral("askAllowButton"))->text(), QStringLiteral("Allow"));
    EXPECT_EQ(card->findChild<QPushButton*>(QStringLiteral("askDenyButton"))->text(), QStringLiteral("Deny"));
    EXPECT_TRUE(card->findChild<CFirewallTrayAnimation*>(QStringLiteral("askConnectAnimation"))->isVisible());
    // Compared as images because QPixmap has no comparison of its contents.
    const QImage flag = card->findChild<QLabel*>(QStringLiteral("askIpIconLabel"))->pixmap(Qt::ReturnByValue).toImage();
    EXPECT_EQ(flag, CCountryFlag::defaultFlag().pixmap().toImage()) << "an empty code shows the default flag";
    EXPECT_EQ(flagPixmapForCountry(QStringLiteral("DE")).toImage(),
              flagPixmapForCountry(QStringLiteral("de")).toImage());
    EXPECT_EQ(flagPixmapForCountry(QStringLiteral("zz")).toImage(), CCountryFlag::defaultFlag().pixmap().toImage());
}

TEST_F(FirewallTray, BlockAllCardShowsTenIconsAndForwardsTheModeChoice)
{
    CFirewallDropDownButton pageButton;
    // The spies sit on the page's button, although the choices are made on the card's own button:
    // the test is whether a choice on the card reaches the page.
    QSignalSpy click(pageButton.clickToBlockAction, &QAction::triggered);
    QSignalSpy askMode(pageButton.askToConnectAction, &QAction::triggered);
    showBlockAllWindow(&pageButton, &page);
    CBlockAllWidget* card = FirewallTrayWindow::current()->blockAllCard();
    EXPECT_EQ(card->findChild<CElidedLabel*>(QStringLiteral("ballNameLabel"))->text(),
              QStringLiteral("Block All mode"));
    EXPECT_EQ(card->findChild<QLabel*>(QStringLiteral("ballDescLabel"))->text(),
              QStringLiteral("Zorvane has blocked connections for all applications."));
    auto* own = card->findChild<CFirewallDropDownButton*>(QStringLiteral("ballMenuButton"));
    EXPECT_EQ(own->text(), QStringLiteral("Block All"));
    CFirewallTrayAnimation* anim = card->findChild<CFirewallTrayAnimation*>(QStringLiteral("blockAllAnimation"));
    ASSERT_NE(anim, nullptr);
    EXPECT_TRUE(anim->playsOnce());
    for (int i = 0; i < anim->frameCount(); ++i)
        anim->nextFrame();
    EXPECT_FALSE(anim->playsOnce());
    // After the introduction the loop takes over with a pause, unlike on the ask cards, so the
    // pause timer runs first and the frame timer rests.
    EXPECT_FALSE(anim->frameTimerRef().isActive());
    EXPECT_TRUE(anim->pauseTimerRef().isActive()) << "the first pass begins after the rest";

    // Twelve programs and a repeat of the first make 12 + 1 = 13 labels; a repeat is not merged,
    // and the three labels over the limit of ten are kept but hidden.
    for (int i = 0; i < 12; ++i)
        addBlockAllAppIcon(app(20 + i, QStringLiteral("p%1").arg(i)));
    addBlockAllAppIcon(app(20, QStringLiteral("p0")));
    EXPECT_EQ(card->iconLabels().size(), 13u) << "every call adds a label";
    int shown = 0;
    for (QLabel* l : card->iconLabels())
        shown += !l->isHidden();
    EXPECT_EQ(shown, 10);

    own->clickToBlockAction->trigger();
    EXPECT_EQ(click.count(), 1);
    ASSERT_EQ(click[0][0].toBool(), true);
    own->askToConnectAction->trigger();
    EXPECT_EQ(askMode.count(), 1);
    own->blockAllAction->trigger();
    EXPECT_EQ(click.count() + askMode.count(), 2) << "Block All forwards nothing";
    EXPECT_TRUE(pageButton.clickToBlockAction->isChecked()) << "the page's own choice is left as it was";
}

TEST_F(FirewallTray, PictureOfThreeCards)
{
    FirewallTrayWindow::setScreenAreas(QRect(0, 0, 1280, 1024), QRect(0, 0, 1280, 1024));
    showAskConnect(app(11, QStringLiteral("curl")), QStringLiteral("download.example.org"), QStringLiteral("de"),
                   &page);
    showAskConnect(app(12, QStringLiteral("wget")), QStringLiteral("10.203.0.2"), QString(), &page);
    showAskConnect(app(13, QStringLiteral("ssh")), QStringLiteral("2001:db8::7"), QStringLiteral("fr"), &page);
    FirewallTrayWindow* w = FirewallTrayWindow::current();
    ASSERT_TRUE(zvgui_test::waitFor([&] { return w->isVisible(); }));
    EXPECT_EQ(countText(w), QStringLiteral("3"));
    EXPECT_TRUE(pagingShown(w));
    const QImage img = w->grab().toImage();
    zvgui_test::savePicture(img, QStringLiteral("firewall_tray_three_cards.png"));
    // The grabbed picture is in device pixels, so on a screen with ratio 2 it is 690 x 368.
    ASSERT_EQ(img.size(), QSize(345, 184) * img.devicePixelRatio());
    // The card's white inside below the buttons, and the deny button's red.
    EXPECT_EQ(img.pixelColor(250, 172), QColor(Qt::white));
    const QWidget* deny = w->findChild<QPushButton*>(QStringLiteral("askDenyButton"));
    const QPoint d = deny->mapTo(w, QPoint(8, 15));
    const QColor red = img.pixelColor(d);
    EXPECT_GT(red.red(), 180);
    EXPECT_LT(red.green(), 120);
}

}  // namespace
