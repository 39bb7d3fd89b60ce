// The controls' own behaviour, case by case, under the private X server.
#include <gtest/gtest.h>

#include <QAbstractTransition>
#include <QApplication>
#include <QClipboard>
#include <QHeaderView>
#include <QMenu>
#include <QPainter>
#include <QPropertyAnimation>
#include <QSequentialAnimationGroup>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QStyleOptionTab>
#include <QTest>
#include <QTextDocument>

#include <shell/memory_backend.h>
#include <shell/root_gui_manager.h>
#include <shell/testing/gui_test.h>
#include <shell/testing/quiet_root.h>

#include "controls/basic_controls.h"
#include "controls/confirm_dialog.h"
#include "controls/elided_label.h"
#include "controls/ex_tab_bar.h"
#include "controls/grid_delegates.h"
#include "controls/more_button_painter.h"
#include "controls/pause_button.h"
#include "controls/push_button_customizer.h"
#include "controls/state_pixmap.h"
#include "controls/text_metrics.h"

namespace {

// A single flat colour lets a test read one pixel back and tell which picture was painted there.
QPixmap solid(int w, int h, QColor c)
{
    QPixmap p(w, h);
    p.fill(c);
    return p;
}

}  // namespace

TEST(BasicControls, DropdownButtonSizesItselfAndItsMenuToTheWidestText)
{
    // The full Qt width range is opened first (16777215 is its "no maximum"), so the width after
    // updateView() can only come from the texts. The widest one is measured with the button's own
    // font, and the check allows exactly 58 pixels on top of it.
    ZVDropdownButton b;
    b.setMinimumWidth(0);
    b.setMaximumWidth(16777215);
    b.setCheckable(true);
    QSignalSpy none(&b, &QPushButton::clicked);
    int widest = 0;
    for (const char* t : {"IP address", "MAC address", "Vendor", "First seen"}) {
        b.addAction(t, QString(t));
        widest = qMax(widest, b.fontMetrics().horizontalAdvance(t));
    }
    // The width is worked out from the actions present at this call, so it comes after the last
    // addAction().
    b.updateView();
    EXPECT_EQ(b.width(), widest + 58);
    EXPECT_EQ(b.menu()->width(), b.width());
    // Having actions is not enough: until one is checked, the result is null.
    EXPECT_EQ(b.checkedAction(), nullptr);
    // Checking the third action has to uncheck the first, and the button's text follows the
    // checked one. That is why actions 0 and 2 are both set, but only 2 may remain.
    b.menu()->actions().at(0)->setChecked(true);
    b.menu()->actions().at(2)->setChecked(true);
    EXPECT_FALSE(b.menu()->actions().at(0)->isChecked());
    EXPECT_EQ(b.text(), "Vendor");
    EXPECT_EQ(b.checkedAction(), b.menu()->actions().at(2));

    // Empty names fall back along a chain. With only a normal picture, hover and pressed both
    // become ":/a.png"; with normal and hover given, pressed takes ":/h.png".
    b.setIcons(":/a.png", QString(), QString());
    EXPECT_EQ(b.hoverImage(), ":/a.png");
    EXPECT_EQ(b.pressedImage(), ":/a.png");
    b.setIcons(":/n.png", ":/h.png", QString());
    EXPECT_EQ(b.pressedImage(), ":/h.png");
    // An empty normal picture has nothing to fall back on, so ":/n.png" from the call before stays
    // in place.
    b.setIcons(QString(), ":/x.png", ":/y.png");
    EXPECT_EQ(b.normalImage(), ":/n.png");

    // With no action ever added, the lookup must still answer null.
    ZVDropdownButton empty;
    EXPECT_EQ(empty.checkedAction(), nullptr);
}

TEST(BasicControls, AnimatedPixmapWidgetFrames)
{
    CAnimatedPixmapWidget w;
    EXPECT_EQ(w.timer().interval(), 41);
    // Frames are squares as high as the strip, so 240 by 24 pixels holds 240 / 24 = 10 of them,
    // and having frames starts the timer.
    w.setFrames(solid(240, 24, Qt::red));
    EXPECT_EQ(w.frameCount(), 10);
    EXPECT_TRUE(w.timer().isActive());
    QSignalSpy ticks(const_cast<QTimer*>(&w.timer()), &QTimer::timeout);
    // wait() returns at the first timeout, so exactly one step forward is expected; two seconds is
    // ample for a 41 ms interval.
    ASSERT_TRUE(ticks.wait(2000));
    EXPECT_EQ(w.currentFrame(), 1);
    // A strip 20 pixels wide and 24 high has no whole square (20 / 24 is 0 in whole numbers), and
    // without frames the timer has to stop. A null picture behaves the same way below.
    w.setFrames(solid(20, 24, Qt::red));
    EXPECT_EQ(w.frameCount(), 0);
    EXPECT_FALSE(w.timer().isActive());
    w.setFrames(QPixmap());
    EXPECT_FALSE(w.timer().isActive());
}

TEST(BasicControls, TablesAndHeaders)
{
    ZVTableView table;
    // sendEvent() hands back what the receiver's event handling returned, so false means that the
    // table reports a layout request as not handled.
    QEvent layout(QEvent::LayoutRequest);
    EXPECT_FALSE(QApplication::sendEvent(&table, &layout));

    QStandardItemModel model(2, 3);
    model.setHorizontalHeaderLabels({"a", "b", "c"});
    table.setModel(&model);
    // A fixed header height makes the scroll bar overlap predictable: the style has to answer with
    // these same 30 pixels.
    table.horizontalHeader()->setFixedHeight(30);
    CTableScrollBarStyle style(&table);
    EXPECT_EQ(style.pixelMetric(QStyle::PM_ScrollView_ScrollBarOverlap), 30);
    EXPECT_EQ(style.pixelMetric(QStyle::PM_ScrollView_ScrollBarSpacing), -13);
    EXPECT_EQ(style.styleHint(QStyle::SH_ScrollView_FrameOnlyAroundContents), 1);

    // The header model presents the horizontal header labels as one row of cells, so label "b" is
    // found at column 1 of that row.
    ZVHeaderModel headers(&model);
    EXPECT_EQ(headers.rowCount(), 1);
    EXPECT_EQ(headers.columnCount(), 3);
    EXPECT_EQ(headers.data(headers.columnIndex(1), Qt::DisplayRole).toString(), "b");
    // Columns run from 0 to 2, so 3 is the first one past the end and must give an invalid index.
    EXPECT_FALSE(headers.columnIndex(3).isValid());
    // A null source is allowed and makes an empty model with no rows or columns.
    ZVHeaderModel orphan(nullptr);
    EXPECT_EQ(orphan.rowCount(), 0);
    EXPECT_EQ(orphan.columnCount(), 0);

    ZVComboBox combo;
    combo.addItems({"one", "two"});
    // Disabling works through the model's flags: the entry stays in the list but loses
    // ItemIsEnabled.
    combo.disableItem(1);
    EXPECT_EQ(combo.model()->flags(combo.model()->index(1, 0)) & Qt::ItemIsEnabled, 0);
}

TEST(BasicControls, PushButtonDimsWhenDisabled)
{
    ZVPushButton b;
    EXPECT_EQ(b.height(), 29);
    // Dimming is done through the opacity, and enabling must bring it back to exactly 1.0 and not
    // leave the button faded.
    b.setEnabled(false);
    EXPECT_DOUBLE_EQ(b.opacity(), 0.6);
    b.setEnabled(true);
    EXPECT_DOUBLE_EQ(b.opacity(), 1.0);
}

TEST(ElidedLabel, KeepsTheFullTextAndElidesTheShownOne)
{
    CElidedLabel label;
    label.resize(60, 20);
    // Qt puts off resize events for a hidden widget, so the label is shown first to make the later
    // resize() calls take effect at once.
    label.show();
    const QString text = "A name far too long for sixty pixels";
    label.setText(text);
    EXPECT_EQ(label.text(), text);
    // text() of the label returns the full text. The base class call is written out to reach what
    // is really displayed, which must end in the ellipsis character U+2026.
    EXPECT_TRUE(label.QLabel::text().endsWith(QChar(0x2026)));
    // The size hint is measured from the full text and not from the elided one; otherwise a layout
    // could never give a shortened label its room back.
    EXPECT_GE(label.sizeHint().width(), label.fontMetrics().horizontalAdvance(text));
    // With 1000 pixels the whole text fits, so the resize alone has to restore it without another
    // setText().
    label.resize(1000, 20);
    EXPECT_EQ(label.QLabel::text(), text);
    label.clear();
    EXPECT_TRUE(label.text().isEmpty());
    EXPECT_TRUE(label.QLabel::text().isEmpty());
    // An empty full text is not re-applied on resize.
    label.QLabel::setText("direct");
    label.resize(50, 20);
    EXPECT_EQ(label.QLabel::text(), "direct");
}

TEST(ElidedLabel, CopyableLabelCopiesTheFullText)
{
    CCopyableElidedLabel label;
    label.resize(60, 20);
    label.setText("a long long text that is elided");
    label.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&label));
    EXPECT_EQ(label.menu()->objectName(), "textContextMenu");
    label.copyToClipboard();
    EXPECT_EQ(QApplication::clipboard()->text(), "a long long text that is elided");
    CCopyableElidedLabel shortLabel;
    shortLabel.setText("ab");
    shortLabel.resize(200, 20);
    // The menu opens only over the text itself. "ab" takes up a small part of the 200 pixels, so x
    // = 150 is in the empty area and x = 2 is on the letters.
    shortLabel.drawContextMenu(QPoint(150, 5));
    EXPECT_FALSE(shortLabel.menu()->isVisible());
    shortLabel.drawContextMenu(QPoint(2, 5));
    EXPECT_TRUE(shortLabel.menu()->isVisible());
    // The position is passed in label coordinates, while a menu is placed in screen coordinates,
    // hence the mapping.
    EXPECT_EQ(shortLabel.menu()->pos(), shortLabel.mapToGlobal(QPoint(2, 5)));
    // An open popup takes the application's mouse and keyboard input, so it is closed before other
    // tests run.
    shortLabel.menu()->hide();
}

// A host name is whatever a peer says it is: markup in one is shown, not followed.
TEST(ElidedLabel, PeerTextIsShownAsItIsNotAsMarkup)
{
    // The name has a tag pair, an image from the program's resources and a line break, so both
    // formatting and loading would show if it were read as markup.
    const QString name = "<b>x</b><img src=':/Shared/copy_ico.png'>\nevil.example";
    CElidedLabel elided;
    CCopyableElidedLabel copyable;
    ZVConfirmDialog d;
    d.setTitle(name);
    d.setText(name);
    const struct {
        const char* what;
        QLabel* label;
    } cases[] = {
        {"elided label", &elided},
        {"copyable label", &copyable},
        {"confirmation title", d.findChild<QLabel*>("titleLabel")},
        {"confirmation text", d.findChild<QLabel*>("descLabel")},
    };
    for (const auto& c : cases) {
        // The dialog's labels are looked up by object name; a renamed one gives null and stops the
        // test here, before it is used.
        ASSERT_TRUE(c.label) << c.what;
        // The dialog's own setters have filled its two labels already, so only the two separate
        // labels are given the text here.
        if (c.label == &elided || c.label == &copyable) {
            c.label->resize(1000, 20);
            c.label->setText(name);
        }
        EXPECT_EQ(c.label->textFormat(), Qt::PlainText) << c.what;
        // Read as markup it would be one bold letter and a picture.
        EXPECT_GE(c.label->sizeHint().width(), c.label->fontMetrics().horizontalAdvance("<b>x</b><img")) << c.what;
    }
    d.show();
    QTest::qWait(50);
    // The picture is saved for a person to look at; no check reads it.
    zvgui_test::savePicture(d.grab().toImage(), "confirm_dialog_peer_text.png");

    QTextDocument tip;
    // Parsing the tool tip as HTML and taking the plain text out again must give back the name,
    // tags included. The line break returns as a space because HTML folds white space.
    tip.setHtml(plainToolTip(name));
    EXPECT_EQ(tip.toPlainText(), QString(name).replace('\n', ' '));
    // Qt decides from the text whether a tool tip is rich. If the escaped form were not recognised
    // as such, the user would see the escapes.
    EXPECT_TRUE(Qt::mightBeRichText(plainToolTip(name)));
    // Empty text and text without markup go through unchanged, so an empty tool tip stays empty.
    EXPECT_EQ(plainToolTip(QString()), QString());
    EXPECT_EQ(plainToolTip("backup-server.example.lan"), "backup-server.example.lan");
}

TEST(PushButtonCustomizer, DurationCapsAndStates)
{
    QPushButton button;
    button.resize(80, 30);
    // Three clearly different pictures stand for normal, hover and pressed.
    QImage n(8, 8, QImage::Format_ARGB32), h(8, 8, QImage::Format_ARGB32), p(8, 8, QImage::Format_ARGB32);
    n.fill(Qt::white);
    h.fill(Qt::blue);
    p.fill(Qt::black);
    auto* c = new PushButtonCustomizer(&button, n, h, p);
    c->setStateValue(1, 25);
    c->setAnimationDuration(200);
    // Every transition into or out of pressed (1) is capped at 25 ms, the others take 200.
    int checked = 0;
    for (QAbstractState* s : c->animation->machine().findChildren<QAbstractState*>()) {
        // The cast drops machine states of other kinds, such as final ones, which have no outgoing
        // transitions to look at.
        auto* state = qobject_cast<QState*>(s);
        if (!state)
            continue;
        for (QAbstractTransition* t : state->transitions()) {
            // The pressed state is found by position: the states are expected in the order of
            // their numbers, so index 1 is state 1. Both ends of the transition are compared,
            // since the cap holds going in as well as coming out.
            const bool pressed = t->targetState() == state->machine()->findChildren<QState*>().at(1) ||
                                 state == state->machine()->findChildren<QState*>().at(1);
            for (QAbstractAnimation* a : t->animations()) {
                // The cast is only valid while these animations are property animations; an
                // animation group here would need to be opened first.
                EXPECT_EQ(static_cast<QPropertyAnimation*>(a)->duration(), pressed ? 25 : 200);
                ++checked;
            }
        }
    }
    // Five states, each leading to the other four, give 5 * 4 = 20 transitions, and two animations
    // on each make 40. The count also keeps the loop from passing with nothing checked.
    EXPECT_EQ(checked, 20 * 2 + 0);  // one fading in and one fading out per transition, but 0, 3, 4 share a picture
    button.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&button));
    button.setEnabled(false);
    // The state machine handles its events from the event loop, so they are run before the
    // disabled state (3) is read.
    QApplication::processEvents();
    EXPECT_EQ(c->animation->state(), 3);
    button.setEnabled(true);
    button.setCheckable(true);
    // A checked button counts as pressed, so it reports state 1 without any mouse press.
    button.setChecked(true);
    EXPECT_EQ(c->animation->state(), 1);
    // The customizer is deleted while its button still exists, so its clean-up has a live button
    // to work with.
    delete c;
}

TEST(ConfirmDialog, TitleAndButtonLayout)
{
    ZVConfirmDialog d;
    auto* title = d.findChild<QLabel*>("titleLabel");
    auto* desc = d.findChild<QLabel*>("descLabel");
    ASSERT_TRUE(title && desc);
    EXPECT_EQ(d.size(), QSize(424, 141));
    EXPECT_TRUE(d.styleSheet().contains("Arial"));
    d.setTitle("Restart now?");
    EXPECT_EQ(title->y(), 17);
    // QRect::bottom() is the last row inside the title, so + 10 leaves nine free rows between the
    // title and the description.
    EXPECT_EQ(desc->y(), title->geometry().bottom() + 10);
    ZVConfirmDialog wide;
    auto* t2 = wide.findChild<QLabel*>("titleLabel");
    auto* d2 = wide.findChild<QLabel*>("descLabel");
    // A long title starts higher, at 13 and not 17, and stays within 30 pixels of height; the
    // description keeps the same distance below it.
    wide.setTitle("The language changes after a restart of the program; restart it now and keep your settings?");
    EXPECT_EQ(t2->y(), 13);
    EXPECT_LE(t2->height(), 30);
    EXPECT_EQ(d2->y(), t2->geometry().bottom() + 10);

    // With one button left, it is the "no" button that stays, moved and relabelled "OK". Pressing
    // it therefore still ends the dialog with Rejected, and callers cannot read that result as a
    // refusal.
    d.setOkButtonOnly();
    auto* yes = d.findChild<ZVPushButton*>("yesButton");
    auto* no = d.findChild<ZVPushButton*>("noButton");
    EXPECT_TRUE(yes->isHidden());
    EXPECT_EQ(no->pos(), QPoint(312, 9));
    EXPECT_EQ(no->text(), "OK");
    // exec() blocks in its own event loop, so the click is queued beforehand and delivered once
    // that loop runs. The captured references stay valid because exec() returns before the locals
    // go.
    QTimer::singleShot(0, [&] { QTest::mouseClick(no, Qt::LeftButton); });
    EXPECT_EQ(d.exec(), QDialog::Rejected);
    QTimer::singleShot(0, [&] { QTest::mouseClick(wide.findChild<ZVPushButton*>("yesButton"), Qt::LeftButton); });
    EXPECT_EQ(wide.exec(), QDialog::Accepted);
}

namespace {
// Calls a delegate directly for three cells of 100 by 30 pixels, stacked in one image. The view's
// own layout plays no part, so row r covers y from 30r to 30r + 29 and the tests can work out
// which pixel to read.
struct GridFixture {
    QTableView view;
    QStandardItemModel model{3, 1};
    QImage paintAll(QAbstractItemDelegate* delegate)
    {
        view.setModel(&model);
        view.resize(100, 120);
        view.show();
        // A format without alpha lets the pixels read back compare equal to plain opaque colours.
        QImage img(100, 120, QImage::Format_RGB32);
        img.fill(Qt::white);
        QPainter p(&img);
        for (int r = 0; r < 3; ++r) {
            QStyleOptionViewItem opt;
            opt.initFrom(view.viewport());
            opt.rect = QRect(0, r * 30, 100, 30);
            opt.palette.setColor(QPalette::Base, Qt::white);
            opt.palette.setColor(QPalette::Highlight, QColor(230, 240, 250));
            opt.widget = &view;
            delegate->paint(&p, opt, model.index(r, 0));
        }
        return img;
    }
};
}  // namespace

TEST(GridDelegates, BottomLinesFollowTheSelection)
{
    GridFixture f;
    const QColor line(255, 0, 0), selected(0, 0, 255);
    CCustomGridItemDelegate d(&f.view, line, selected, 6 | 1);
    // A view has its selection model only once it has a model, so this comes before select().
    // paintAll() sets the same model again, which Qt ignores, and the selection survives.
    f.view.setModel(&f.model);
    f.view.selectionModel()->select(f.model.index(1, 0), QItemSelectionModel::Select);
    const QImage img = f.paintAll(&d);
    // Rows end at y = 29, 59 and 89, and x = 99 is the last column. With row 1 selected, row 0
    // takes the selected colour because it borders on the selection from above, while row 2 below
    // keeps the normal one.
    EXPECT_EQ(img.pixelColor(50, 29), selected) << "above a selected cell: selected colour";
    EXPECT_EQ(img.pixelColor(99, 10), selected) << "and so is its right line";
    EXPECT_EQ(img.pixelColor(50, 59), selected) << "the selected cell's own line";
    EXPECT_EQ(img.pixelColor(50, 89), QColor(Qt::white)) << "flag 4: no line under the last row";
    EXPECT_EQ(img.pixelColor(99, 70), line);

    // Invalid colours ask for defaults: the line takes the style's grid colour for this view, and
    // the selected line takes whatever the normal line got.
    CCustomGridItemDelegate fallback(&f.view, QColor(), QColor(), 2);
    EXPECT_EQ(fallback.lineColour(),
              QColor::fromRgb(QRgb(f.view.style()->styleHint(QStyle::SH_Table_GridLineColor, nullptr, &f.view))));
    EXPECT_EQ(fallback.selectedLineColour(), fallback.lineColour());
}

TEST(GridDelegates, SpacingLayoutAndCloseButton)
{
    GridFixture f;
    f.model.setData(f.model.index(0, 0), QPixmap(solid(10, 10, QColor(0, 200, 0))), Qt::DecorationRole);
    f.model.setData(f.model.index(0, 0), "text", Qt::DisplayRole);
    f.model.setData(f.model.index(0, 0), int(Qt::AlignRight), Qt::TextAlignmentRole);
    f.model.setData(f.model.index(1, 0), QPixmap(solid(10, 10, QColor(0, 200, 0))), Qt::DecorationRole);
    f.model.setData(f.model.index(1, 0), int(Qt::AlignRight | Qt::AlignVCenter), Qt::TextAlignmentRole);
    CCustomSpacingItemDelegate d(&f.view, QColor(200, 200, 200), QColor(), 2);
    const QImage img = f.paintAll(&d);
    // Alignment exactly right: the icon ends at the narrowed rectangle's right edge.
    EXPECT_EQ(img.pixelColor(100 - 5 - 2, 15), QColor(0, 200, 0));
    EXPECT_EQ(img.pixelColor(100 - 5 - 11, 15), QColor(0, 200, 0));
    EXPECT_NE(img.pixelColor(100 - 5 - 12, 15), QColor(0, 200, 0));
    // 130 (right | vcenter) lays out as left-aligned.
    EXPECT_EQ(img.pixelColor(5, 45), QColor(0, 200, 0));

    // Showing is asked for twice on purpose. It is a switch and not a count, so the single call
    // with false further down must stop the hover timer.
    d.setCloseButtonVisible(true);
    d.setCloseButtonVisible(true);
    EXPECT_TRUE(d.hoverTimer().isActive());
    QStyleOptionViewItem opt;
    opt.rect = QRect(0, 0, 100, 30);
    const QRect close = d.closeButtonRect(opt, f.model.index(0, 0));
    // right() is the last column inside the button, here 92, which leaves columns 93 to 99, seven
    // pixels, free beside it.
    EXPECT_EQ(close.right(), 100 - 7 - 1);
    QSignalSpy pressed(&d, &CCustomSpacingItemDelegate::closePressed);
    QMouseEvent on(QEvent::MouseButtonRelease, close.center(), Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    // The event goes straight to the delegate. A release inside the button's rectangle emits
    // closePressed and one at (3, 3) does not, so the spy must hold one signal after both.
    d.editorEvent(&on, &f.model, opt, f.model.index(0, 0));
    QMouseEvent off(QEvent::MouseButtonRelease, QPoint(3, 3), Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    d.editorEvent(&off, &f.model, opt, f.model.index(0, 0));
    EXPECT_EQ(pressed.count(), 1);
    d.setCloseButtonVisible(false);
    EXPECT_FALSE(d.hoverTimer().isActive());

    CCustomSpacingGridItemDelegate rightOnly(&f.view, 1, QColor(255, 0, 0));
    const QImage none = f.paintAll(&rightOnly);
    EXPECT_NE(none.pixelColor(99, 15), QColor(255, 0, 0)) << "flags 1 draws no lines at all";
}

TEST(MoreButton, FittedSizeAndText)
{
    CMoreButtonPainter b;
    QImage img(100, 30, QImage::Format_ARGB32);
    QPainter p(&img);
    // The hint is measured with the painter's font. It may not pass 80 pixels or fall below the
    // width of size(), and asking again must give the same answer.
    const QSize s = b.sizeHint(&p);
    EXPECT_LE(s.width(), 80);
    EXPECT_GE(s.width(), b.size().width());
    EXPECT_EQ(b.sizeHint(&p), s);
    EXPECT_EQ(CMoreButtonPainter::buttonText(5), "+5 more");
    // Two decimals give "666.66", none leaves out the point too. The units go through translate(),
    // so these texts hold while no translator is installed.
    EXPECT_EQ(sampleValueText(false, 2), "666.66 MB");
    EXPECT_EQ(sampleValueText(true, 0), "666 MB/s");
}

TEST(StatePixmap, SwapsAndPlaysStrips)
{
    CStatePixmap none{QPixmap()};
    EXPECT_TRUE(none.composedPixmap().isNull());

    const QPixmap a = solid(16, 16, Qt::red);
    CStatePixmap s(a);
    QSignalSpy fade(&s, &CStatePixmap::newPixmapUpdated);
    // Setting the picture that is already there is no change and must not announce one.
    s.setPixmap(a, false);
    EXPECT_EQ(fade.count(), 0);
    const QPixmap strip = solid(768, 16, Qt::blue);
    // A strip is cut into squares of its height: 768 / 16 = 48 frames, numbered 0 to 47, played in
    // 2000 ms. The cache key shows that the very same picture is held, and what is composed is one
    // 16 by 16 frame.
    s.setPixmap(strip, true);
    EXPECT_EQ(s.currentPicture().cacheKey(), strip.cacheKey());
    ASSERT_EQ(s.frameAnimation()->state(), QAbstractAnimation::Running);
    EXPECT_EQ(s.frameAnimation()->duration(), 2000);
    EXPECT_EQ(s.frameAnimation()->endValue().toInt(), 47);
    EXPECT_EQ(s.composedPixmap().size(), QSize(16, 16));
    // A single square is no strip, so the running animation must end and the new colour must show
    // at once, with nothing left of the blue frames.
    s.setPixmap(solid(16, 16, Qt::green), true);
    EXPECT_NE(s.frameAnimation()->state(), QAbstractAnimation::Running);
    EXPECT_EQ(s.composedPixmap().toImage().pixelColor(8, 8), QColor(Qt::green));
}

TEST(ExTabBar, WidgetsSizeTheirTabsAndPositionsPickTheImages)
{
    CExTabBar bar;
    // Expanding tabs would be stretched to fill the bar, which would hide whether the tab took its
    // size from the widget.
    bar.setExpanding(false);
    QWidget* w = new QWidget;
    w->resize(90, 40);
    bar.addTabWidget(w);
    EXPECT_EQ(bar.tabRect(0).size(), QSize(90, 40));
    bar.setTabImage(15, solid(10, 10, Qt::blue), QMargins(2, 2, 2, 2));
    bar.setTabImage(7, solid(10, 10, Qt::gray), QMargins(2, 2, 2, 2));
    QStyleOptionTab opt;
    opt.position = QStyleOptionTab::OnlyOneTab;
    // The image is chosen from a hand-made option, without painting: a lone tab gives 0, the same
    // tab selected gives 3, and an unselected middle tab gives 1.
    EXPECT_EQ(bar.exStyle()->tabImage(&opt), 0);
    opt.state |= QStyle::State_Selected;
    EXPECT_EQ(bar.exStyle()->tabImage(&opt), 3);
    opt.state &= ~QStyle::State_Selected;
    opt.position = QStyleOptionTab::Middle;
    EXPECT_EQ(bar.exStyle()->tabImage(&opt), 1);
    // An option that is not a tab option must not be read as one; it gets the same answer as an
    // unselected middle tab.
    QStyleOption plain;
    EXPECT_EQ(bar.exStyle()->tabImage(&plain), 1);
    // The base picture sets the lower limit for the bar's height, here its own 4 pixels.
    bar.setBaseImage(solid(4, 4, Qt::black), QMargins(1, 2, 1, 2));
    EXPECT_EQ(bar.minimumHeight(), 4);
}

TEST(PauseButton, BlinksWhileCheckedAndStillUnderThePointer)
{
    CPauseButton b;
    b.setCheckable(true);
    QSignalSpy paused(&b, &CPauseButton::pauseChanged);
    b.setChecked(true);
    EXPECT_EQ(b.blink()->state(), QAbstractAnimation::Running);
    QEvent enter(QEvent::Enter);
    // Enter and leave are sent by hand, so the result does not depend on where the pointer is.
    // Stopping has to restore full opacity, or the button could freeze half faded.
    QApplication::sendEvent(&b, &enter);
    EXPECT_EQ(b.blink()->state(), QAbstractAnimation::Stopped);
    EXPECT_DOUBLE_EQ(b.opacity(), 1.0);
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(&b, &leave);
    // Leaving starts the blinking again because the button is still checked.
    EXPECT_EQ(b.blink()->state(), QAbstractAnimation::Running);
    b.setChecked(false);
    EXPECT_EQ(b.blink()->state(), QAbstractAnimation::Stopped);
    EXPECT_DOUBLE_EQ(b.opacity(), 1.0);
    // Two signals for checking and unchecking; entering and leaving stop the blinking but do not
    // count as a change of pause.
    ASSERT_EQ(paused.count(), 2);
    EXPECT_TRUE(paused.at(0).at(0).toBool());
    EXPECT_FALSE(paused.at(1).at(0).toBool());
}
