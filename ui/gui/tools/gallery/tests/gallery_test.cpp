// The gallery under a private X server: each page driven by QTest input and saved as a
// picture under <build>/gui-pictures for a reviewer to look at.
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QCursor>
#include <QHeaderView>
#include <QLabel>
#include <QPainter>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QTableView>
#include <QTest>

#include <controls/basic_controls.h>
#include <controls/calendar.h>
#include <controls/country_flag.h>
#include <controls/elided_label.h>
#include <controls/graph_item_delegate.h>
#include <controls/hosts_delegate.h>
#include <controls/mini_traffic_graph.h>
#include <controls/popup_info_base.h>
#include <libcore/time/clock.h>
#include <shell/memory_backend.h>
#include <shell/root_gui_manager.h>
#include <shell/testing/quiet_root.h>
#include <shell/testing/gui_test.h>

#include "gallery.h"

using namespace gallery;
namespace clk = zorvane::libcore::clock;

namespace {

// Pending events run first, so that hover, press and enable changes reach the widget before it
// draws itself. The common RGB32 format drops transparency, which keeps the pixel comparisons to
// visible colour.
QImage grabbed(QWidget* w)
{
    QApplication::processEvents();
    return w->grab().toImage().convertToFormat(QImage::Format_RGB32);
}

// Moves the real pointer of the X server instead of sending a made-up event. The server moves it
// asynchronously, so the position is polled until it matches, and only then are the resulting
// enter and move events processed.
void moveCursor(QWidget* w, QPoint local)
{
    const QPoint global = w->mapToGlobal(local);
    QCursor::setPos(global);
    QTRY_COMPARE(QCursor::pos(), global);
    QApplication::processEvents();
}

// Leaves the pointer at a fixed spot for the normal and disabled pictures. Without this the
// pointer would stay where the previous control had it, and a hover look could slip into them.
void parkCursor()
{
    QCursor::setPos(QPoint(310, 230));
    QTRY_COMPARE(QCursor::pos(), QPoint(310, 230));
    QApplication::processEvents();
}

int differingPixels(const QImage& a, const QImage& b)
{
    // Pictures of different sizes have no pixel-by-pixel match; -1 also fails the "greater than"
    // checks of the callers.
    if (a.size() != b.size())
        return -1;
    int n = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            n += a.pixel(x, y) != b.pixel(x, y);
    return n;
}

// Sets of pictures side by side with their captions.
QImage sheet(const std::vector<std::vector<QImage>>& rows, const QStringList& rowNames, const QStringList& colNames)
{
    // Each row needs a name in rowNames, and a row may hold no more pictures than colNames has
    // entries, since the width comes from colNames alone: four columns give 130 + 4 * 150 = 730
    // pixels.
    const int cellW = 150, cellH = 40, labelW = 130, headH = 20;
    QImage img(labelW + cellW * colNames.size(), headH + cellH * int(rows.size()), QImage::Format_RGB32);
    img.fill(Qt::white);
    QPainter p(&img);
    p.setPen(QColor(80, 80, 80));
    for (int c = 0; c < colNames.size(); ++c)
        p.drawText(QRect(labelW + c * cellW, 0, cellW, headH), Qt::AlignCenter, colNames[c]);
    for (int r = 0; r < int(rows.size()); ++r) {
        p.drawText(QRect(4, headH + r * cellH, labelW, cellH), Qt::AlignVCenter, rowNames[r]);
        for (int c = 0; c < int(rows[size_t(r)].size()); ++c) {
            const QImage& cell = rows[size_t(r)][size_t(c)];
            // Centres the picture in its cell: one 100 pixels wide starts (150 - 100) / 2 = 25
            // pixels in. A picture larger than the cell gets a negative offset and runs into its
            // neighbours.
            p.drawImage(labelW + c * cellW + (cellW - cell.width()) / 2,
                        headH + r * cellH + (cellH - cell.height()) / 2, cell);
        }
    }
    return img;
}

}  // namespace

// Takes four pictures of each kind in a fixed order: states[0] normal, [1] hover, [2] pressed, [3]
// disabled. The column captions and the comparisons rely on these indexes. Each control gets its
// own window, which deletes it at the end of the turn.
TEST(Gallery, BasicControlsInEachState)
{
    std::vector<std::vector<QImage>> rows;
    QStringList names;
    for (const QString& kind : controlKinds()) {
        QWidget window;
        // The id selector keeps the white background to the window. A bare "background: white"
        // would cascade to the control and change the look that is being pictured.
        window.setStyleSheet("QWidget#host { background: white; }");
        window.setObjectName("host");
        window.setAttribute(Qt::WA_StyledBackground);
        window.resize(200, 50);
        QWidget* control = createControl(kind, &window);
        control->move(20, 10);
        control->show();
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        parkCursor();
        std::vector<QImage> states;
        states.push_back(grabbed(control));
        moveCursor(control, QPoint(control->width() / 2, control->height() / 2));
        // The pointer's arrival is not enough: the picture must wait until Qt has registered the
        // control as hovered.
        QTRY_VERIFY(control->underMouse());
        states.push_back(grabbed(control));
        auto* button = qobject_cast<QPushButton*>(control);
        // A button opens its menu on its pressed signal, which setDown() does not emit, so only
        // the look changes.
        if (button && button->menu()) {
            // A press would open the menu modally: hold the button down instead.
            button->setDown(true);
            states.push_back(grabbed(control));
            button->setDown(false);
        } else {
            const QPoint centre(control->width() / 2, control->height() / 2);
            QTest::mousePress(control, Qt::LeftButton, Qt::NoModifier, centre);
            states.push_back(grabbed(control));
            // Press and release at one point make a full click, so a checkable control has toggled
            // by now. The steps below undo or fix what the click left behind before the disabled
            // picture is taken.
            QTest::mouseRelease(control, Qt::LeftButton, Qt::NoModifier, centre);
        }
        // The press opened the list of the combo box; left open, it would keep receiving the mouse
        // input meant for later steps.
        if (auto* combo = qobject_cast<QComboBox*>(control))
            combo->hidePopup();
        // Back to unchecked, so that the disabled picture is not one of a checked button.
        if (button && button->isCheckable())
            button->setChecked(false);
        // Set outright, whatever the click left, so the disabled picture shows a ticked box.
        if (auto* check = qobject_cast<QCheckBox*>(control))
            check->setChecked(true);
        parkCursor();
        control->setEnabled(false);
        states.push_back(grabbed(control));
        // The other kinds are only pictured. Disabled is compared with normal, not with pressed,
        // because the pointer is parked in both pictures.
        if (kind == "ZVPushButton") {
            EXPECT_GT(differingPixels(states[0], states[1]), 20) << "hover looks like normal";
            EXPECT_GT(differingPixels(states[1], states[2]), 20) << "pressed looks like hover";
            EXPECT_GT(differingPixels(states[0], states[3]), 20) << "disabled looks like normal";
            // The control is still disabled here; enabling it again must bring back full opacity.
            EXPECT_DOUBLE_EQ(static_cast<ZVPushButton*>(control)->opacity(), 0.6);
            control->setEnabled(true);
            EXPECT_DOUBLE_EQ(static_cast<ZVPushButton*>(control)->opacity(), 1.0);
        }
        // The difference counted here includes the tick set above as well as the disabled look.
        if (kind == "ZVCheckBox") {
            EXPECT_GT(differingPixels(states[0], states[3]), 5);
        }
        // names grows in step with rows, because sheet() looks up both with the same index.
        rows.push_back(states);
        names << kind;
    }
    const QString path =
        zvgui_test::savePicture(sheet(rows, names, {"normal", "hover", "pressed", "disabled"}), "controls_states.png");
    std::printf("picture: %s\n", qPrintable(path));
}

// Checks the hosts column by hovering its button and the graph column by counting queries to the
// source. The order matters: the grab fills the graph cache, and the later repaints are measured
// against that state.
TEST(Gallery, TableWithGridCheckHostsAndGraphColumns)
{
    // Milliseconds. The cache checks below rely on time moving only through clock.step().
    clk::manual_clock_t clock(1'700'000'000'000);
    ScriptedGraphSource source;
    setLocalGraphSourceProvider([&] { return &source; });
    TablePage t = buildTablePage();
    // The blocked row of the firewall table shows no hosts.
    t.model->item(2, 2)->setData(Qt::Checked, Qt::CheckStateRole);
    t.page->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(t.page));
    // Selects the second row for the picture; the first stays unselected, so no selection colour
    // gets into the pixel count below.
    t.table->selectRow(1);

    auto* hosts = qobject_cast<CHostsDelegate*>(t.table->itemDelegateForColumn(2));
    ASSERT_NE(hosts, nullptr);
    QSignalSpy popup(hosts, &CHostsDelegate::hostListPopupRequested);
    // Over the "+3 more" button of the first row: hover state, and the host bubble is asked for.
    const QRect cell = t.table->visualRect(t.model->index(0, 2));
    // These 5-pixel side insets have to match the ones the delegate uses, since the reported
    // rectangle is compared exactly.
    const QRect inner = cell.adjusted(5, 0, -5, 0);
    // A separate painter works out where the button lies, so the test needs no fixed coordinates
    // of its own.
    CMoreButtonPainter probe;
    const QPoint onButton = probe.buttonRect(inner).center();
    // The private screen is 320 pixels wide: bring the button onto it.
    const QPoint global = t.table->viewport()->mapToGlobal(onButton);
    // Shifts the page sideways by the button's distance from x = 200: a button at 500 moves the
    // page 300 pixels to the left. The wait below is needed because the window system applies the
    // move later.
    t.page->move(t.page->pos() - QPoint(global.x() - 200, 0));
    QTRY_COMPARE(t.table->viewport()->mapToGlobal(onButton).x(), 200);
    moveCursor(t.table->viewport(), onButton);
    // The request need not come at once and may come more than once, so the test waits for at
    // least one and reads the last.
    QTRY_VERIFY(popup.count() >= 1);
    EXPECT_EQ(popup.last().at(1).toRect(), probe.buttonRect(inner));
    EXPECT_EQ(popup.last().at(2).toUInt(), 1u);

    const QImage img = grabbed(t.page);
    const QString path = zvgui_test::savePicture(img, "table.png");
    std::printf("picture: %s\n", qPrintable(path));

    // Every graph cell was drawn from a cached pixmap, which holds a curve.
    auto* graphs = qobject_cast<CGraphItemDelegate*>(t.table->itemDelegateForColumn(3));
    ASSERT_NE(graphs, nullptr);
    EXPECT_EQ(graphs->cacheSize(), 4u);
    // visualRect() is in viewport coordinates while the picture is of the whole page, so the
    // rectangle is shifted by the viewport's origin within the page.
    const QRect g = t.table->visualRect(t.model->index(0, 3)).translated(t.table->viewport()->mapTo(t.page, QPoint()));
    int coloured = 0;
    // The right margin of 6 leaves out the part of the 96-pixel column beyond the 90 pixels of
    // graph.
    for (int y = g.top() + 4; y < g.bottom() - 3; ++y)
        for (int x = g.left(); x < g.right() - 6; ++x) {
            // White and greys have a saturation of 0, so background and grey lines do not count as
            // curve.
            const QColor c = img.pixelColor(x, y);
            coloured += c.saturation() > 40;
        }
    EXPECT_GT(coloured, 100);
    // Within a tenth of a pixel's time the cells are blitted, not queried again.
    const int queries = source.queries;
    // repaint() draws at once, unlike update(), so the query count can be read on the next line.
    t.table->viewport()->repaint();
    EXPECT_EQ(source.queries, queries);
    // 90 pixels at 120 s each span 10800 s, and 13 s is just past the 12 s limit: each of the four
    // cells queries once more.
    clock.step(13'000);  // 96-pixel column: 90 px, 120 s a pixel, refresh every 12 s
    t.table->viewport()->repaint();
    EXPECT_EQ(source.queries, queries + 4);
    // The provider holds a reference to the local source, so it has to be removed before the test
    // returns.
    setLocalGraphSourceProvider(nullptr);
    delete t.page;
}

TEST(Gallery, MiniGraphWithAnAlertGroupMark)
{
    clk::manual_clock_t clock(1'700'000'000'000);
    const int64_t now = 1'700'000'000;
    ScriptedGraphSource source;
    // 10800 s over 87 px: 124 s a pixel. Two alerts 5 px apart merge, one 10 px further does not.
    source.alerts = {now - 9000, now - 5000, now - 5000 + 5 * 124, now - 5000 + 10 * 124, now - 11000};
    CMiniTrafficGraph graph(&source, 10800, QSize(87, 29));
    const QPixmap first = graph.render();
    // Five alerts give three marks. The one 11000 s back lies outside the 10800 s span. The alerts
    // at -5000 and -4380 merge. The one at -3760 stays apart although it is only 5 pixels from the
    // second, so a group does not grow from neighbour to neighbour.
    ASSERT_EQ(graph.markers().size(), 3u);
    EXPECT_EQ(graph.markers()[0].count, 1);
    EXPECT_EQ(graph.markers()[1].count, 2);
    EXPECT_EQ(graph.markers()[2].count, 1);
    // A marker sits on the curve: its point lies inside the plot.
    for (const AlertMarker& m : graph.markers())
        EXPECT_TRUE(QRectF(graph.plotRect()).adjusted(-1, -1, 1, 1).contains(m.position));
    const int queries = source.queries;
    // With the clock unchanged, a second render must reuse the first result; invalidate() below
    // forces new queries.
    graph.render();
    EXPECT_EQ(source.queries, queries);
    graph.invalidate();
    graph.render();
    EXPECT_GT(source.queries, queries);

    const QString path = zvgui_test::savePicture(miniGraphPicture(&source, 4).toImage(), "mini_graph.png");
    std::printf("picture: %s\n", qPrintable(path));
}

TEST(Gallery, CalendarPopupWithItsArrowUnderTheLabel)
{
    CalendarPage c = buildCalendarPage();
    CPopupInfoBaseWidget::setMainWindow(c.window);
    c.window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(c.window));
    showDatePopup(c.from);
    CDatePopupWidget* popup = currentDatePopup();
    ASSERT_NE(popup, nullptr);
    QApplication::processEvents();
    EXPECT_EQ(popup->currentSide(), 1);
    const QRect label = c.from->geometry();
    // QRect::bottom() is the last row inside the label, so + 1 gives its lower edge and - 5 the
    // overlap: a label at y 20 with height 20 has bottom 39 and puts the pop-up at 35.
    EXPECT_EQ(popup->y(), label.bottom() + 1 - 5);
    // The arrow's offset counts from the pop-up's left edge, so the sum must meet the label's
    // middle. The vertical shift does not affect x.
    EXPECT_EQ(popup->x() + popup->arrowOffset(), label.translated(0, -5).center().x());
    EXPECT_EQ(popup->size(), QSize(222 + 24, 225));
    EXPECT_EQ(popup->navigationBar()->month(), 12);
    EXPECT_EQ(popup->navigationBar()->titleLabel()->text(), "December, 2026");

    const QString path = zvgui_test::savePicture(grabbed(c.window), "calendar_popup.png");
    std::printf("picture: %s\n", qPrintable(path));

    // Picking a day keeps the time of day; the label's text waits for its owner.
    QSignalSpy changed(c.from, &CDateTimeLabel::timeChanged);
    const QString before = c.from->text();
    const QTime tod = c.from->timeOfDay();
    // Emitting the calendar's signal stands in for a mouse click, and the connected handlers run
    // before the next line.
    emit popup->calendar()->clicked(QDate(2026, 12, 3));
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(c.from->date(), QDate(2026, 12, 3));
    EXPECT_EQ(c.from->timeOfDay(), tod);
    EXPECT_EQ(c.from->text(), before);
    // The next month lies past the maximum date: no step.
    popup->navigationBar()->stepNextMonth();
    EXPECT_EQ(popup->navigationBar()->month(), 12);
    CPopupInfoBaseWidget::setMainWindow(nullptr);
    delete c.window;
}

namespace {
int g_flagMessages = 0;
QtMessageHandler g_previous = nullptr;
// Counts the reports of missing flags and passes each message on, so the log stays complete.
void countFlagMessages(QtMsgType type, const QMessageLogContext& ctx, const QString& msg)
{
    if (msg.contains("no flag picture"))
        ++g_flagMessages;
    // Still null between installing this handler and storing the pointer which that call returns.
    if (g_previous)
        g_previous(type, ctx, msg);
}
}  // namespace

TEST(Gallery, FlagsWithAFallbackForAnUnknownCode)
{
    g_previous = qInstallMessageHandler(countFlagMessages);
    CCountryFlag& us = CCountryFlag::forCountry("US");
    // Compares addresses, not contents: the spellings of a code in different case must share one
    // object.
    EXPECT_EQ(&us, &CCountryFlag::forCountry("us"));
    EXPECT_EQ(&us, &CCountryFlag::forCountry("Us"));
    EXPECT_EQ(us.pixmap().toImage(), QPixmap(":/GeoIP_Flags/us.png").toImage());
    const QImage fallback = QPixmap(":/GeoIP_Flags/default.png").toImage();
    ASSERT_FALSE(fallback.isNull());
    CCountryFlag& unknown = CCountryFlag::forCountry("qq");
    EXPECT_EQ(unknown.pixmap().toImage(), fallback);
    EXPECT_EQ(unknown.pixmap().toImage(), fallback);
    EXPECT_EQ(CCountryFlag::forCountry("").pixmap().toImage(), fallback);
    // Covers each lookup since the handler went in: "qq" was asked for twice but reported once,
    // and the empty code used the fallback without a report.
    EXPECT_EQ(g_flagMessages, 1) << "a missing flag is looked for and reported once";
    // Restored before the page is built, so messages from its flags are not counted.
    qInstallMessageHandler(g_previous);

    // Codes match in either case. An unknown or three-letter code comes back exactly as given,
    // case included, and an empty one becomes "Other".
    struct {
        const char* code;
        const char* name;
    } names[] = {{"DE", "Germany"}, {"eu", "Europe"}, {"xx", "xx"},     {"XX", "XX"},
                 {"deu", "deu"},    {"", "Other"},    {"kp", "Korea,"}, {"kr", "Korea"}};
    for (const auto& n : names)
        EXPECT_EQ(countryName(n.code), n.name) << n.code;

    QWidget* page = buildFlagsPage();
    page->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(page));
    const QString path = zvgui_test::savePicture(grabbed(page), "flags.png");
    std::printf("picture: %s\n", qPrintable(path));
    delete page;
}

TEST(Gallery, ElidedLabelsNeverOverflow)
{
    QWidget* page = buildLabelsPage();
    page->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(page));
    const QStringList texts = labelTexts();
    for (int i = 0; i < texts.size(); ++i) {
        // The number in the object name is the text's index in labelTexts(), so the page and that
        // list must keep the same order.
        auto* label = page->findChild<CElidedLabel*>(QString("elided_%1").arg(i));
        ASSERT_NE(label, nullptr);
        EXPECT_EQ(label->text(), texts[i]);
        // The qualified call reads what is really on screen; the label's own text() returns the
        // full text.
        const QString shown = label->QLabel::text();
        EXPECT_LE(label->fontMetrics().horizontalAdvance(shown), label->contentsRect().width()) << i;
        // An ellipsis is required only when the full text is too wide; a text that fits must be
        // shown unchanged.
        if (label->fontMetrics().horizontalAdvance(texts[i]) > label->contentsRect().width())
            EXPECT_TRUE(shown.contains(QChar(0x2026))) << i;
        else
            EXPECT_EQ(shown, texts[i]) << i;
    }
    // Widened again, the label shows the whole text from its full copy.
    auto* longLabel = page->findChild<CElidedLabel*>("elided_2");
    longLabel->setFixedWidth(1000);
    QApplication::processEvents();
    EXPECT_EQ(longLabel->QLabel::text(), texts[2]);
    // Back to a narrow width, so the picture shows the label elided again; adjustSize() then
    // shrinks the page that had grown with it.
    longLabel->setFixedWidth(120);
    page->adjustSize();
    QApplication::processEvents();
    const QString path = zvgui_test::savePicture(grabbed(page), "labels.png");
    std::printf("picture: %s\n", qPrintable(path));
    delete page;
}
