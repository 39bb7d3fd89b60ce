/*
 * Builds sample pages of the program's own controls, filled with fixed or computed data, so that a
 * page can be shown or checked without live traffic. The states page goes through the list of
 * control kinds, creates each control once per state and forces that state on it. The scripted
 * graph source computes its curves from time and key alone and counts the queries it gets. The
 * table and calendar builders return structs that give the caller direct access to the inner
 * widgets; the table's struct also owns records that its model refers to by plain pointer. Widgets
 * and pixmaps need a running QApplication before any builder is called.
 */
#include "gallery.h"

#include <QDateTime>
#include <QGridLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPainter>
#include <QStandardItemModel>
#include <QTableView>
#include <QVBoxLayout>

#include <controls/basic_controls.h>
#include <controls/calendar.h>
#include <controls/country_flag.h>
#include <controls/elided_label.h>
#include <controls/graph_item_delegate.h>
#include <controls/grid_delegates.h>
#include <controls/hosts_delegate.h>
#include <controls/mini_traffic_graph.h>
#include <controls/pause_button.h>
#include <shell/skin_info.h>

#include <cmath>

namespace gallery {

// The result serves both as a column heading and as the tail of object names, so changing a word
// here renames the controls on the states page.
const char* stateName(State s)
{
    switch (s) {
    case State::Normal:
        return "normal";
    case State::Hover:
        return "hover";
    case State::Pressed:
        return "pressed";
    case State::Disabled:
        return "disabled";
    }
    // Reached only by a value outside the enumerators. With no default in the switch, compilers
    // can warn when a new state is left out.
    return "";
}

// Each string must match a branch in createControl: buildStatesPage uses the returned widget
// without a null check, so a kind listed here but not handled there would crash it.
QStringList controlKinds()
{
    return {"ZVPushButton", "ZVCheckBox", "ZVComboBox", "ZVLineEdit", "ZVDropdownButton", "CPauseButton"};
}

// Compares the kind exactly, case included, and returns null for an unknown one. The parent owns
// the new control; with a null parent the caller does.
QWidget* createControl(const QString& kind, QWidget* parent)
{
    QWidget* w = nullptr;
    if (kind == "ZVPushButton") {
        auto* b = new ZVPushButton(parent);
        b->setText("Apply");
        b->setFixedWidth(100);
        w = b;
    } else if (kind == "ZVCheckBox") {
        auto* c = new ZVCheckBox(parent);
        c->setText("Notify me");
        c->setChecked(true);
        w = c;
    } else if (kind == "ZVComboBox") {
        auto* c = new ZVComboBox(parent);
        c->addItems({"English", "Deutsch", "Français"});
        c->setFixedWidth(130);
        w = c;
    } else if (kind == "ZVLineEdit") {
        auto* e = new ZVLineEdit(parent);
        e->setText("192.168.1.20");
        e->setFixedSize(130, 27);
        w = e;
    } else if (kind == "ZVDropdownButton") {
        auto* d = new ZVDropdownButton(parent);
        d->setCheckable(true);
        for (const char* t : {"IP address", "MAC address", "Vendor", "First seen"})
            d->addAction(t, QString(t));
        // The first entry is checked before updateView, so that the call already finds a choice
        // made.
        d->menu()->actions().first()->setChecked(true);
        d->updateView();
        d->setFixedHeight(26);
        w = d;
    } else if (kind == "CPauseButton") {
        auto* p = new CPauseButton(parent);
        p->setCheckable(true);
        p->setText("Pause");
        p->setFixedSize(80, 26);
        w = p;
    }
    if (w)
        w->setObjectName(kind);
    return w;
}

// Sets a state without mouse or keyboard input. It only adds to what the control has: Normal
// changes nothing and does not undo an earlier call, so pass a freshly created control.
void forceState(QWidget* control, State state)
{
    switch (state) {
    case State::Normal:
        break;
    case State::Hover:
        // Qt sets this attribute itself when the pointer enters a widget, and underMouse() reads
        // it. Real enter and leave events can still change it later.
        control->setAttribute(Qt::WA_UnderMouse, true);
        break;
    case State::Pressed:
        control->setAttribute(Qt::WA_UnderMouse, true);
        // Only buttons have a down state; other controls, such as a line edit, take the focus
        // instead.
        if (auto* b = qobject_cast<QAbstractButton*>(control))
            b->setDown(true);
        else
            control->setFocus();
        break;
    case State::Disabled:
        control->setEnabled(false);
        break;
    }
}

// Lays out one row per kind and one column per state. Row 0 holds the state names and column 0 the
// kind names, so the controls start at row 1, column 1.
QWidget* buildStatesPage(QWidget* parent)
{
    auto* page = new QWidget(parent);
    page->setObjectName("statesPage");
    // The id selector keeps the white background on the page itself; a bare rule would pass to the
    // child controls and change their look.
    page->setStyleSheet("QWidget#statesPage { background: #ffffff; }");
    page->setAttribute(Qt::WA_StyledBackground);
    auto* grid = new QGridLayout(page);
    const State states[] = {State::Normal, State::Hover, State::Pressed, State::Disabled};
    for (int c = 0; c < 4; ++c)
        grid->addWidget(new QLabel(stateName(states[c]), page), 0, c + 1);
    int row = 1;
    for (const QString& kind : controlKinds()) {
        grid->addWidget(new QLabel(kind, page), row, 0);
        for (int c = 0; c < 4; ++c) {
            QWidget* w = createControl(kind, page);
            // Replaces the plain kind name set by createControl, which would repeat four times in
            // a row, with a unique one such as "ZVCheckBox_hover".
            w->setObjectName(QString("%1_%2").arg(kind, stateName(states[c])));
            forceState(w, states[c]);
            grid->addWidget(w, row, c + 1);
        }
        ++row;
    }
    return page;
}

namespace {
// Writes two series of equal length with the same times. A value depends only on key, time and
// scale, so overlapping windows agree wherever they share a time. Both outputs are emptied first,
// so a step of zero or less yields empty series, not stale ones.
void fill(uint32_t key, int64_t from, int64_t to, int64_t step, GraphSeries& in, GraphSeries& out, double scale)
{
    in.clear();
    out.clear();
    if (step <= 0)
        return;
    // Rounds down to a multiple of step, so the first sample may lie before from: with from 1000,
    // to 1500 and step 300 the times are 900, 1200 and 1500.
    const int64_t start = from / step * step;
    for (int64_t t = start; t <= to; t += step) {
        // The phase starts again every 86400 seconds, so each day repeats the last. The key shifts
        // the curve: key 0 at 1800 seconds has the same phase, 1.0, as key 1 at 0.
        const double phase = double(t % 86400) / 1800.0 + key;
        // The base exceeds the sum of the swings, so the value stays above 36000 - 25000 - 8000 =
        // 3000 before scaling, and b below stays at 2000 or more. Conversion to unsigned therefore
        // needs a scale that is not negative.
        const uint64_t a = uint64_t(scale * (36000 + 25000 * std::sin(phase) + 8000 * std::sin(phase * 3.1)));
        const uint64_t b = uint64_t(scale * (9000 + 7000 * std::cos(phase * 1.7)));
        in.push_back(GraphSample{1, a, t});
        out.push_back(GraphSample{1, b, t});
    }
}
}  // namespace

// Uses key 0, so it gives the same curves as graphDataForKey with key 0. The query is counted even
// when the step yields no samples.
void ScriptedGraphSource::graphData(int64_t from, int64_t to, int64_t step, GraphSeries& in, GraphSeries& out) const
{
    ++queries;
    fill(0, from, to, step, in, out, scale);
}

void ScriptedGraphSource::graphDataForKey(uint32_t key, int64_t from, int64_t to, int64_t step, GraphSeries& in,
                                          GraphSeries& out) const
{
    ++queries;
    fill(key, from, to, step, in, out, scale);
}

void ScriptedGraphSource::graphDataForKey2(uint32_t key, int64_t from, int64_t to, int64_t step, GraphSeries& in,
                                           GraphSeries& out) const
{
    ++queries;
    // The offset sets these curves apart from those of graphDataForKey for the same key; key 1
    // here equals key 8 there.
    fill(key + 7, from, to, step, in, out, scale);
}

// Both ends of the range count, and the times keep the order they have in alerts.
std::vector<int64_t> ScriptedGraphSource::alertTimes(int64_t from, int64_t to) const
{
    std::vector<int64_t> r;
    for (int64_t t : alerts)
        if (t >= from && t <= to)
            r.push_back(t);
    return r;
}

// The caller must keep the returned struct for as long as the table is in use, because the model's
// items hold plain pointers to the records in its hosts member.
TablePage buildTablePage(QWidget* parent)
{
    TablePage t;
    t.page = new QWidget(parent);
    t.page->setObjectName("tablePage");
    auto* layout = new QVBoxLayout(t.page);
    layout->setContentsMargins(0, 0, 0, 0);
    t.table = new ZVTableView(t.page);
    t.table->setObjectName("galleryTable");
    layout->addWidget(t.table);
    t.model = new QStandardItemModel(0, 4, t.page);
    t.model->setHorizontalHeaderLabels({"Application", "Blocked", "Hosts", "Traffic"});

    struct row_t {
        const char* name;
        bool blocked;
        std::vector<std::pair<const char*, const char*>> hosts;
    } rows[] = {
        {"Firefox Web Browser",
         false,
         {{"cdn.example.net", "us"}, {"mirror.example.de", "de"}, {"a.example.fr", "fr"}, {"b.example.jp", "jp"}}},
        {"Thunderbird Mail", false, {{"imap.example.org", "gb"}}},
        {"A very long application name that never fits in its column",
         true,
         {{"x.example", "nl"}, {"y.example", "se"}}},
        {"rsync", false, {{"backup.example.lan", ""}, {"nas.example.lan", "xx"}}},
    };
    QPixmap icon(16, 16);
    icon.fill(Qt::transparent);
    {
        QPainter p(&icon);
        p.setRenderHint(QPainter::Antialiasing);
        p.setBrush(QColor(0x33, 0xaa, 0xff));
        p.setPen(QColor(0x1b, 0x86, 0xd1));
        p.drawRoundedRect(QRectF(1.5, 1.5, 13, 13), 3, 3);
    }
    quint32 id = 1;
    for (const row_t& r : rows) {
        auto record = std::make_unique<HostListRecord>();
        // The entry keeps the address of the flag, not a copy, so it relies on forCountry
        // returning a reference that stays valid.
        for (auto [name, code] : r.hosts)
            record->hosts.push_back(HostListEntry{name, &CCountryFlag::forCountry(code)});
        auto* name = new QStandardItem(icon, r.name);
        name->setData(QColor(0x51, 0x51, 0x51), Qt::ForegroundRole);
        auto* blocked = new QStandardItem;
        blocked->setData(r.blocked ? Qt::Checked : Qt::Unchecked, Qt::CheckStateRole);
        auto* hosts = new QStandardItem;
        // The pointer is taken before the record is moved into t.hosts, which leaves record null.
        // The move does not relocate the record itself, nor does growing the vector or returning
        // the struct.
        hosts->setData(QVariant::fromValue<const HostListRecord*>(record.get()), Qt::UserRole + 3);
        hosts->setData(id, Qt::UserRole + 2);
        auto* graph = new QStandardItem;
        graph->setData(id, Qt::UserRole + 1);
        // The model takes ownership of the items. Their order must match the header labels and the
        // column numbers of the delegates below.
        t.model->appendRow({name, blocked, hosts, graph});
        t.hosts.push_back(std::move(record));
        ++id;
    }
    t.table->setModel(t.model);
    const QColor line(0xe3, 0xe6, 0xe8), selected(0xb9, 0xd9, 0xef);
    t.table->setItemDelegateForColumn(0, new CCustomSpacingItemDelegate(t.table, line, selected, 3));
    t.table->setItemDelegateForColumn(1,
                                      new CCheckBoxDelegate(t.table, QPixmap(":/ZVCheckBox/check_box_checked.png"),
                                                            QPixmap(":/ZVCheckBox/check_box.png"), line, selected, 3));
    t.table->setItemDelegateForColumn(2, new CFwlHostsDelegate(t.table, line, selected, 3));
    t.table->setItemDelegateForColumn(3, new CGraphItemDelegate(true, t.table, line, selected, 3));
    t.table->setShowGrid(false);
    t.table->verticalHeader()->hide();
    t.table->verticalHeader()->setDefaultSectionSize(30);
    t.table->setSelectionBehavior(QAbstractItemView::SelectRows);
    // Widths take effect only after setModel, since the header has no sections before it. They add
    // up to 516 of the page's 540 pixels.
    t.table->setColumnWidth(0, 170);
    t.table->setColumnWidth(1, 60);
    t.table->setColumnWidth(2, 190);
    t.table->setColumnWidth(3, 96);
    QPalette pal = t.table->palette();
    pal.setColor(QPalette::Base, Qt::white);
    pal.setColor(QPalette::Highlight, QColor(0xe3, 0xf1, 0xfb));
    pal.setColor(QPalette::HighlightedText, QColor(0x51, 0x51, 0x51));
    t.table->setPalette(pal);
    // The 30 repeats the row height set above and the 4 is the number of sample rows; change them
    // together.
    t.page->resize(540, 30 * 4 + t.table->horizontalHeader()->sizeHint().height() + 4);
    return t;
}

// Renders the graph at its own size and returns it inside a painted frame, enlarged by zoom.
QPixmap miniGraphPicture(const CGraphSource* source, int zoom)
{
    CMiniTrafficGraph graph(source, 10800, QSize(87, 29));
    const QPixmap& p = graph.render();
    // The tab's frame around the graph, as the connection tab paints it.
    QPixmap tab(99, 41);
    tab.fill(QColor(0xf4, 0xf6, 0xf7));
    {
        QPainter painter(&tab);
        painter.setPen(QColor(0xc3, 0xcb, 0xd1));
        painter.setBrush(Qt::white);
        // A one-pixel outline reaches one pixel past the given size, so it covers 5 to 93 across
        // and 5 to 35 down. That leaves exactly 87 by 29 pixels inside, starting at (6, 6), for
        // the graph, and a margin of 5 all round.
        painter.drawRect(QRect(5, 5, 88, 30));
        painter.drawPixmap(6, 6, p);
    }
    // Fast scaling repeats pixels without blending them, so single pixels stay sharp; zoom 3 gives
    // 297 by 123. A zoom of 1 or less returns the picture unscaled.
    return zoom > 1 ? tab.scaled(tab.size() * zoom, Qt::KeepAspectRatio, Qt::FastTransformation) : tab;
}

// Codes in lower, upper and mixed case stand side by side, so the page shows how the flag and name
// lookups treat case.
QStringList flagCodes() { return {"us", "DE", "Fr", "jp", "br", "eu", "xx", ""}; }

QWidget* buildFlagsPage(QWidget* parent)
{
    auto* page = new QWidget(parent);
    page->setObjectName("flagsPage");
    page->setStyleSheet("QWidget#flagsPage { background: #ffffff; }");
    page->setAttribute(Qt::WA_StyledBackground);
    auto* grid = new QGridLayout(page);
    int row = 0;
    for (const QString& code : flagCodes()) {
        auto* flag = new QLabel(page);
        // An empty code gets a word of its own, as it would otherwise leave the bare name "flag_"
        // and a blank caption.
        flag->setObjectName("flag_" + (code.isEmpty() ? QString("empty") : code));
        flag->setPixmap(CCountryFlag::forCountry(code).pixmap());
        grid->addWidget(flag, row, 0);
        grid->addWidget(new QLabel(code.isEmpty() ? QString("(empty)") : code, page), row, 1);
        grid->addWidget(new QLabel(countryName(code), page), row, 2);
        ++row;
    }
    return page;
}

// Uses fixed local times, so the labels start from the same day and hour on every run.
CalendarPage buildCalendarPage(QWidget* parent)
{
    CalendarPage c;
    c.window = new QWidget(parent);
    c.window->setObjectName("calendarWindow");
    c.window->setStyleSheet("QWidget#calendarWindow { background: #e8eced; }");
    c.window->setAttribute(Qt::WA_StyledBackground);
    c.window->resize(300, 300);
    const QDate day(2026, 12, 15);
    const time_t shown = QDateTime(day, QTime(10, 30)).toSecsSinceEpoch();
    c.from = new CDateTimeLabel(c.window);
    c.from->setObjectName("fromLabel");
    c.from->setGeometry(20, 16, 150, 20);
    // The limits are set before the time and enclose it. They run from the 3rd of one month to the
    // 20th of the next, so both months have days outside the range.
    c.from->setMinimumTime(QDateTime(QDate(2026, 11, 3), QTime(0, 0)).toSecsSinceEpoch());
    c.from->setMaximumTime(QDateTime(QDate(2026, 12, 20), QTime(23, 0)).toSecsSinceEpoch());
    c.from->setTime(shown);
    c.to = new CDateTimeLabel(c.window);
    c.to->setObjectName("toLabel");
    c.to->setGeometry(180, 16, 110, 20);
    // One day of 86400 seconds after the first label's time; no limits are set on this label here.
    c.to->setTime(shown + 86400);
    return c;
}

// The position in this list becomes the number in the label's object name, so a text inserted in
// the middle renames those after it. The escaped texts are UTF-8 bytes, which keeps them
// independent of the source file's encoding.
QStringList labelTexts()
{
    return {QString(), "Short", "A very long application name that goes on and on past every column edge",
            QString::fromUtf8(
                "\xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d \xd7\xa2\xd7\x95\xd7\x9c\xd7\x9d \xd7\x96\xd7\x94 "
                "\xd7\x98\xd7\xa7\xd7\xa1\xd7\x98 \xd7\x90\xd7\xa8\xd7\x95\xd7\x9a \xd7\x9e\xd7\x90\xd7\x95\xd7\x93"),
            QString::fromUtf8(
                "\xd9\x85\xd8\xb1\xd8\xad\xd8\xa8\xd8\xa7 \xd8\xa8\xd8\xa7\xd9\x84\xd8\xb9\xd8\xa7\xd9\x84\xd9\x85 "
                "\xd9\x87\xd8\xb0\xd8\xa7 \xd9\x86\xd8\xb5 \xd8\xb7\xd9\x88\xd9\x8a\xd9\x84 \xd8\xac\xd8\xaf\xd8\xa7")};
}

QWidget* buildLabelsPage(QWidget* parent)
{
    auto* page = new QWidget(parent);
    page->setObjectName("labelsPage");
    // The QLabel rule is not tied to the page's id, so it reaches labels inside the page and
    // outlines their edges.
    page->setStyleSheet("QWidget#labelsPage { background: #ffffff; } QLabel { border: 1px solid #dde2e6; }");
    page->setAttribute(Qt::WA_StyledBackground);
    auto* layout = new QVBoxLayout(page);
    int i = 0;
    for (const QString& text : labelTexts()) {
        auto* label = new CElidedLabel(page);
        label->setObjectName(QString("elided_%1").arg(i++));
        // One fixed width for all texts makes the long ones exceed the label while "Short" has
        // room.
        label->setFixedWidth(120);
        label->setText(text);
        layout->addWidget(label);
    }
    return page;
}

}  // namespace gallery
