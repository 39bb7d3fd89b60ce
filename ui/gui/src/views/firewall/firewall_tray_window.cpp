/*
 * Keeps one frameless window near the taskbar that holds either a queue of ask cards or one
 * block-all card. The free functions at the end reach it through g_window; showAskConnect() and
 * showBlockAllWindow() create it when needed, the others leave an absent window absent. The cards
 * are children of proxyWidget, asks keeps their order and current_ the paging position. A
 * dismissed card slides out, and its finishedHiding signal leads to removeFromList(), which
 * shrinks the queue; dismissing the last card closes the window.
 */
#include "firewall_tray_window.h"

#include "ask_connect_widget.h"
#include "block_all_widget.h"
#include "ui_firewall_tray_window.h"

#include <shell/language_fonts.h>
#include <tray/tray_notify_window.h>

#include <QApplication>
#include <QScreen>
#include <QPainter>

namespace {

FirewallTrayWindow* g_window = nullptr;
// Null rectangles mean that the primary screen is asked at each placement.
QRect g_screen;
QRect g_available;

// The constructor puts the family of the interface font in place of %3 before the sheet is
// applied.
const char* const sheet =
    "#prevButton { border-image: url(:/FirewallTrayWindow/ftw_prev_normal.png); border-top-right-radius: 19px; "
    "border-bottom-right-radius: 19px; }\n"
    "#prevButton:hover { border-image: url(:/FirewallTrayWindow/ftw_prev_hover.png); }\n"
    "#prevButton:pressed { border-image: url(:/FirewallTrayWindow/ftw_prev_pressed.png); }\n"
    "#nextButton { border-image: url(:/FirewallTrayWindow/ftw_next_normal.png); border-top-left-radius: 19px; "
    "border-bottom-left-radius: 19px; }\n"
    "#nextButton:hover { border-image: url(:/FirewallTrayWindow/ftw_next_hover.png); }\n"
    "#nextButton:pressed { border-image: url(:/FirewallTrayWindow/ftw_next_pressed.png); }\n"
    "#popupsCountLabel { background-image: url(:/FirewallTrayWindow/ftw_notifies_count.png); "
    "background-repeat: no-repeat; background-position: center; color: #a8abac; padding-top: -5px; "
    "padding-left: 5px; font: 10px \"%3\"; }\n"
    "#proxyWidget { background: transparent; }\n";

QRect screenRect()
{
    if (!g_screen.isNull())
        return g_screen;
    const QScreen* s = QGuiApplication::primaryScreen();
    return s ? s->geometry() : QRect();
}

QRect availableRect()
{
    if (!g_available.isNull())
        return g_available;
    const QScreen* s = QGuiApplication::primaryScreen();
    return s ? s->availableGeometry() : QRect();
}

}  // namespace

FirewallTrayWindow* FirewallTrayWindow::instance(QWidget* parent)
{
    if (g_window)
        return g_window;
    CTrayNotifyWindow::setFirewallGeometrySource(&FirewallTrayWindow::visibleGeometry);
    g_window = new FirewallTrayWindow(parent);
    // Runs after g_window is set: until then visibleGeometry() returns an empty rectangle and
    // there would be nothing to make room for.
    CTrayNotifyWindow::makeRoomForFirewallWindow();
    g_window->show();
    return g_window;
}

FirewallTrayWindow* FirewallTrayWindow::current() { return g_window; }

QRect FirewallTrayWindow::visibleGeometry() { return g_window ? g_window->geometry() : QRect(); }

void FirewallTrayWindow::setScreenAreas(const QRect& screen, const QRect& available)
{
    g_screen = screen;
    g_available = available;
}

FirewallTrayWindow::FirewallTrayWindow(QWidget* parent)
    : QDialog(parent), ui(std::make_unique<Ui::FirewallTrayWindow>())
{
    ui->setupUi(this);
    ui->proxyWidget->lower();
    ui->prevButton->raise();
    setWindowFlags(Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    setAttribute(Qt::WA_TranslucentBackground);
    // close() therefore also deletes the window, so no pointer to it may be kept past
    // closeWindow().
    setAttribute(Qt::WA_DeleteOnClose);
    setAttribute(Qt::WA_AlwaysShowToolTips);
    placeNearTaskbar();
    ui->prevButton->hide();
    ui->nextButton->hide();
    ui->popupsCountLabel->hide();
    setStyleSheet(QString::fromLatin1(sheet).replace(QLatin1String("%3"), uiFont(-1, -1).family()));
    connect(ui->prevButton, &QPushButton::clicked, this, &FirewallTrayWindow::showPrevious);
    connect(ui->nextButton, &QPushButton::clicked, this, &FirewallTrayWindow::showNext);
}

FirewallTrayWindow::~FirewallTrayWindow()
{
    // A closed window may be destroyed after its successor has registered; without this test its
    // destructor would clear the pointer to the new one.
    if (g_window == this)
        g_window = nullptr;
}

// The taskbar is taken to be on the first edge where the screen and its available area differ, or
// at the bottom if none does. On a 1920 by 1080 screen with 1040 rows available the bottoms are
// 1079 and 1039, so a 300 by 200 window goes to x = 1919 - 300 - 1 - 5 = 1613 and y = 1039 - 200 -
// 18 = 821.
void FirewallTrayWindow::placeNearTaskbar()
{
    const QRect s = screenRect();
    const QRect a = availableRect();
    enum { Bottom, Left, Top, Right } edge = Bottom;
    if (s.bottom() != a.bottom())
        edge = Bottom;
    else if (s.left() != a.left())
        edge = Left;
    else if (s.top() != a.top())
        edge = Top;
    else if (s.right() != a.right())
        edge = Right;
    const int x = edge == Left ? a.left() : a.right() - width() - 1;
    const int y = edge == Top ? a.top() + 18 : a.bottom() - height() - 18;
    move(x - 5, y);
}

void FirewallTrayWindow::setBackground(const QString& name)
{
    backgroundName_ = name;
    background.pixmap = QPixmap(QStringLiteral(":/FirewallTrayWindow/ftw_background_%1.png").arg(name));
    background.left = 18;
    background.top = 6;
    background.right = 6;
    background.bottom = 6;
    update();
}

// Returns null while the block-all card is up, so callers must check. Only the first card is
// shown; later ones wait hidden behind it and just change the count and the background.
CAskConnectWidget* FirewallTrayWindow::addAsk(const AppDescriptor& app, const QString& host, const QString& country)
{
    if (blockAll)
        return nullptr;
    auto* card = new CAskConnectWidget(app, host, country, ui->proxyWidget);
    asks.append(card);
    card->move(0, 0);
    card->lower();
    if (asks.size() == 1) {
        hidePaging();
        card->show();
        current_ = 0;
    } else {
        showPaging();
        card->hide();
    }
    return card;
}

void FirewallTrayWindow::showPaging()
{
    const int n = asks.size();
    ui->popupsCountLabel->setText(QString::number(std::min(n, 99)));
    ui->prevButton->show();
    ui->nextButton->show();
    ui->popupsCountLabel->show();
    // Beyond three cards the picture is already "3+", set when the third one came, so it is not
    // loaded again.
    if (n > 3)
        return;
    setBackground(n == 2 ? QStringLiteral("2") : QStringLiteral("3+"));
}

void FirewallTrayWindow::hidePaging()
{
    ui->prevButton->hide();
    ui->nextButton->hide();
    ui->popupsCountLabel->hide();
    setBackground(QStringLiteral("1"));
}

void FirewallTrayWindow::showPrevious()
{
    const int n = asks.size();
    if (n == 0)
        return;
    const int c = current_;
    // Wraps round: with three cards, going back from index 0 leads to index 2.
    const int p = c < 1 ? n - 1 : c - 1;
    asks[c]->slideOut(true);
    asks[p]->slideIn(true);
    current_ = p;
}

void FirewallTrayWindow::showNext()
{
    const int n = asks.size();
    if (n == 0)
        return;
    const int c = current_;
    const int q = c < n - 1 ? c + 1 : 0;
    asks[c]->slideOut(false);
    asks[q]->slideIn(false);
    current_ = q;
}

void FirewallTrayWindow::dismissAsk(CAskConnectWidget* card)
{
    // Only a visible card of the queue can be dismissed, which leaves out cards waiting their turn
    // and a card already removed.
    if (!card || !card->isVisible() || !asks.contains(card))
        return;
    if (asks.size() == 1) {
        // Called from the card's own click: its deletion waits for the event loop.
        card->hide();
        asks.removeOne(card);
        card->deleteLater();
        closeWindow();
        return;
    }
    // The card stays in asks until its slide has ended, since removing it now would delete it in
    // mid-animation. UniqueConnection keeps a second dismissal from connecting the slot twice.
    connect(card, &CAskConnectWidget::finishedHiding, this, &FirewallTrayWindow::removeFromList, Qt::UniqueConnection);
    card->slideOut(true);
    // current_ is left alone here; the removal that follows makes it right.
    const int next = current_ + 1 < asks.size() ? current_ + 1 : 0;
    asks[next]->slideIn(true);
}

// Removing a card moves its successors down by one, so current_ usually points at the next card
// without a change: with A, B, C and A dismissed at index 0, B slides in and then becomes index 0.
// When the last card goes, the one sliding in is the first, hence the reset to 0.
void FirewallTrayWindow::removeFromList(CAskConnectWidget* card)
{
    if (!asks.isEmpty() && asks.last() == card)
        current_ = 0;
    if (!asks.removeOne(card))
        return;
    // The card is still emitting the signal that led here, so it cannot be deleted directly.
    card->deleteLater();
    if (asks.size() == 1)
        hidePaging();
    else
        showPaging();
}

// Block all replaces the questions: unanswered cards are dropped without an answer. They are
// hidden at once because deleteLater() leaves them alive until the event loop runs.
CBlockAllWidget* FirewallTrayWindow::showBlockAll(CFirewallDropDownButton* pageButton)
{
    if (blockAll)
        return blockAll;
    for (CAskConnectWidget* card : asks) {
        card->hide();
        card->deleteLater();
    }
    asks.clear();
    current_ = 0;
    blockAll = new CBlockAllWidget(pageButton, ui->proxyWidget);
    blockAll->show();
    blockAll->move(0, 0);
    hidePaging();
    return blockAll;
}

void FirewallTrayWindow::closeBlockAll()
{
    if (!blockAll)
        return;
    // The card is not deleted here: as a child of proxyWidget it goes with the window.
    blockAll = nullptr;
    closeWindow();
}

void FirewallTrayWindow::closeWindow()
{
    // The next request builds a new window even before this one is deleted.
    if (g_window == this)
        g_window = nullptr;
    close();
}

void FirewallTrayWindow::paintEvent(QPaintEvent* event)
{
    {
        // The inner block ends the painter before the base class paints, as a widget can have only
        // one active painter.
        QPainter p(this);
        background.paint(&p, QRect(0, 0, width(), height()));
    }
    QDialog::paintEvent(event);
}

// Returns null if the block-all card occupies the window.
CAskConnectWidget* showAskConnect(const AppDescriptor& app, const QString& host, const QString& country,
                                  QWidget* parent)
{
    return FirewallTrayWindow::instance(parent)->addAsk(app, host, country);
}

void showBlockAllWindow(CFirewallDropDownButton* pageButton, QWidget* parent)
{
    FirewallTrayWindow::instance(parent)->showBlockAll(pageButton);
}

void addBlockAllAppIcon(const AppDescriptor& app)
{
    // Uses current() and not instance(), so an icon for a card that is gone does not open a new
    // window.
    if (FirewallTrayWindow* w = FirewallTrayWindow::current(); w && w->blockAllCard())
        w->blockAllCard()->addAppIcon(app);
}

bool isBlockAllShown()
{
    FirewallTrayWindow* w = FirewallTrayWindow::current();
    return w && w->blockAllCard();
}

bool hasPendingAsks()
{
    FirewallTrayWindow* w = FirewallTrayWindow::current();
    return w && !w->queue().isEmpty();
}

void closeBlockAll()
{
    if (FirewallTrayWindow* w = FirewallTrayWindow::current())
        w->closeBlockAll();
}

void dismissAnsweredAsk(CAskConnectWidget* card)
{
    if (FirewallTrayWindow* w = FirewallTrayWindow::current())
        w->dismissAsk(card);
}

void updateBlockAllMenuMode(bool askMode)
{
    if (FirewallTrayWindow* w = FirewallTrayWindow::current(); w && w->blockAllCard())
        w->blockAllCard()->setMenuMode(askMode);
}
