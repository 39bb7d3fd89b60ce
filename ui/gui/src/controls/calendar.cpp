/*
 * Ties a label that shows a moment in time to a pop-up month calendar. Moving the mouse over the
 * label with no button held schedules the pop-up, which is built from the label's current date and
 * limits. Clicking a day goes back through CDateTimeLabel::setDate(), which keeps the time of day
 * and emits timeChanged. The navigation bar and the calendar each hold a shown month, and signals
 * in both directions keep them in step. The limits are read once, while the pop-up is built, so
 * set them on the label before it opens.
 */
#include "calendar.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QHeaderView>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QTableView>
#include <QTextCharFormat>
#include <QWheelEvent>

#include <shell/formatting.h>
#include <shell/root_gui_manager.h>
#include <shell/root_ports.h>
#include <shell/style_sheets.h>

namespace {
QString languageCode()
{
    // Without settings the code is an empty string, which matches no row in calendarLocale() and
    // so ends in US English there.
    CRootSettings* settings = CRootGUIManager::instance().localSettings();
    return settings ? settings->language() : QString();
}

QString internalCode(const char* code)
{
    // translate() hands back the source text when no translation is installed for it, so "fr_FR"
    // normally comes out as "fr_FR".
    return QCoreApplication::translate("Strings::Languages", code, "Internal string, don't translate it, please");
}
}  // namespace

QLocale calendarLocale()
{
    const QString code = languageCode();
    struct entry_t {
        const char* code;
        QLocale::Language language;
        QLocale::Country country;
    };
    static const entry_t table[] = {
        {"es_ES", QLocale::Spanish, QLocale::Spain},     {"de_DE", QLocale::German, QLocale::Germany},
        {"fr_FR", QLocale::French, QLocale::France},     {"it_IT", QLocale::Italian, QLocale::Italy},
        {"ja_JP", QLocale::Japanese, QLocale::Japan},    {"ko_KR", QLocale::Korean, QLocale::SouthKorea},
        {"pt_BR", QLocale::Portuguese, QLocale::Brazil}, {"ru_RU", QLocale::Russian, QLocale::RussianFederation},
        {"zh_CN", QLocale::Chinese, QLocale::China},     {"zh_TW", QLocale::Chinese, QLocale::China},
    };
    // The match is exact and case-sensitive: "de_DE" gives German for Germany, while "de" or
    // "de_de" runs through the table and gets the US English default.
    for (const entry_t& e : table)
        if (code == QLatin1String(e.code))
            return QLocale(e.language, e.country);
    return QLocale(QLocale::English, QLocale::UnitedStates);
}

// Extra pixels for each of the seven day columns. The pop-up adds them up: French gives 7 * 2 +
// 222 = 236 pixels of content width, Spanish 243 and the others 222.
int calendarExtraWidth()
{
    const QString code = languageCode();
    if (code == internalCode("fr_FR"))
        return 2;
    if (code == internalCode("es_ES"))
        return 3;
    return 0;
}

// Without mouse tracking Qt sends move events only while a button is down, and mouseMoveEvent()
// opens the pop-up only when none is, so it would never appear.
CDateTimeLabel::CDateTimeLabel(QWidget* parent) : QLabel(parent) { setMouseTracking(true); }

// Does not emit timeChanged, unlike setDate(), so a slot on that signal can call this to refresh
// the text without starting a loop.
void CDateTimeLabel::setTime(time_t t)
{
    setText(formatDateTime(t, 9));
    time_ = t;
}

// The one-argument fromSecsSinceEpoch() works in local time, so the same stored second can fall on
// different dates in different time zones.
QDate CDateTimeLabel::date() const { return QDateTime::fromSecsSinceEpoch(time_).date(); }
QDate CDateTimeLabel::minimumDate() const { return QDateTime::fromSecsSinceEpoch(lower_).date(); }
QDate CDateTimeLabel::maximumDate() const { return QDateTime::fromSecsSinceEpoch(upper_).date(); }
QTime CDateTimeLabel::timeOfDay() const { return QDateTime::fromSecsSinceEpoch(time_).time(); }

void CDateTimeLabel::setDate(const QDate& date)
{
    // timeOfDay() is read from the old time_ before the assignment: 5 March 14:30:10 with a picked
    // date of 9 March becomes 9 March 14:30:10. Only time_ changes here; the text stays until
    // setTime() is called.
    time_ = time_t(QDateTime(date, timeOfDay()).toSecsSinceEpoch());
    emit timeChanged(time_);
}

void CDateTimeLabel::mouseMoveEvent(QMouseEvent* event)
{
    if (event->buttons() == Qt::NoButton)
        showDatePopupDelayed(this);
    QLabel::mouseMoveEvent(event);
}

void showDatePopupDelayed(CDateTimeLabel* label)
{
    const QRect r(label->mapToGlobal(QPoint(0, 0)), label->size());
    // The callback runs later, when the label may already be destroyed. QPointer turns null in
    // that case and the callback does nothing.
    QPointer<CDateTimeLabel> guarded(label);
    showPopupDelayed(
        [guarded] {
            if (guarded)
                showDatePopup(guarded);
        },
        r);
}

// Null both when no pop-up is open and when the open one is of another kind, so showDatePopup()
// itself closes only a date pop-up.
CDatePopupWidget* currentDatePopup() { return qobject_cast<CDatePopupWidget*>(CPopupInfoBaseWidget::currentPopup()); }

void showDatePopup(CDateTimeLabel* label)
{
    if (currentDatePopup())
        CPopupInfoBaseWidget::closeCurrentPopup(false);
    QWidget* main = CPopupInfoBaseWidget::mainWindow();
    if (!main)
        main = label->window();
    // mapTo() needs main to be an ancestor of the label. The anchor is lifted five pixels: a label
    // at (100, 50) gives a rectangle starting at (100, 45) with the label's size.
    const QRect r = QRect(label->mapTo(main, QPoint(0, 0)), label->size()).translated(0, -5);
    auto* popup = new CDatePopupWidget(main, label);
    popup->showInfo(r, r);
}

CDatePopupWidget::CDatePopupWidget(QWidget* parent, CDateTimeLabel* label)
    : CPopupInfoBaseWidget(parent, 3), label_(label)
{
    const int e = calendarExtraWidth();
    const int w = 7 * e + 222;
    setBackground(QPixmap(":/PopupWindow/background.png"), QMargins(16, 40, 16, 16), QMargins(0, 0, 0, 0));
    setArrowPixmap(QPixmap(":/PopupWindow/top_arrow.png"), 1);
    setFixedSize(w + 24, 225);

    const QLocale locale = calendarLocale();
    bar = new CCalendarNavBar(this, locale);
    bar->setFixedSize(w, 26);
    // The bar laid out its arrows and title in its constructor, at its default size. After the
    // resize they have to be placed again.
    bar->updateTitle();
    bar->move(12, 12);
    bar->show();

    separator_ = new QWidget(this);
    separator_->setObjectName("calendarSeparator");
    separator_->setStyleSheet(appStyleSheet("calendar.separator"));
    separator_->setAttribute(Qt::WA_StyledBackground);
    separator_->setFixedSize(w, 1);
    // QRect::bottom() is the last row inside the rectangle: the bar covers rows 12 to 37, the
    // separator lands on 39 and the container starts at 40. Its 173 rows end at 212, leaving 12
    // below in the 225-pixel pop-up.
    separator_->move(12, bar->geometry().bottom() + 2);
    separator_->show();

    container = new QWidget(this);
    container->setObjectName("calendarContainer");
    container->setFixedSize(w, 199 - bar->height());
    container->move(12, separator_->geometry().bottom() + 1);

    calendar_ = new CCalendarWidget(container, locale, e);
    calendar_->setObjectName("calendar");
    calendar_->setGridVisible(true);
    calendar_->setVerticalHeaderFormat(QCalendarWidget::NoVerticalHeader);
    // Larger than the container on purpose: shifted by (-1, -1), it loses one pixel at the left
    // and top and two at the right and bottom, so its outer edge is clipped away.
    calendar_->setFixedSize(w + 3, 202 - bar->height());
    calendar_->move(-1, -1);

    QTextCharFormat header;
    header.setBackground(QColor(245, 245, 245));
    header.setForeground(QColor(98, 95, 95));
    header.setFontWeight(QFont::Bold);
    calendar_->setHeaderTextFormat(header);
    // QCalendarWidget shows weekends in red by default and applies weekday formats to the day
    // names too, so the header format alone would leave these two red.
    for (Qt::DayOfWeek day : {Qt::Saturday, Qt::Sunday}) {
        QTextCharFormat f = calendar_->weekdayTextFormat(day);
        f.setForeground(QColor(98, 95, 95));
        calendar_->setWeekdayTextFormat(day, f);
    }

    // The range comes before the selection, because a selected date has to lie within the
    // calendar's limits.
    setDateRange(label->minimumDate(), label->maximumDate());
    calendar_->setSelectedDate(label->date());
    calendar_->setNavigationBarVisible(false);
    // The bar starts on today's month, and the page-change connection below is not made yet, so it
    // must be told the label's month here.
    bar->setMonthYear(label->date().month(), label->date().year(), true);

    connect(bar, &CCalendarNavBar::showPrevMonth, calendar_, &QCalendarWidget::showPreviousMonth);
    connect(bar, &CCalendarNavBar::showNextMonth, calendar_, &QCalendarWidget::showNextMonth);
    connect(calendar_, &QCalendarWidget::clicked, bar, &CCalendarNavBar::followDate);
    connect(calendar_, &QCalendarWidget::clicked, label, &CDateTimeLabel::setDate);
    // The signal passes year first and setMonthYear() takes month first, hence the lambda.
    // setMonthYear() emits nothing, so an arrow click that turns the page and comes back here ends
    // without a loop.
    connect(calendar_, &QCalendarWidget::currentPageChanged, this,
            [this](int year, int month) { bar->setMonthYear(month, year, true); });
}

void CDatePopupWidget::setDateRange(const QDate& minimum, const QDate& maximum)
{
    calendar_->setDateRange(minimum, maximum);
    bar->setDateRange(minimum, maximum);
}

// Both limits start as today, so neither step method moves the bar until setDateRange() widens
// them.
CCalendarNavBar::CCalendarNavBar(QWidget* parent, const QLocale& locale)
    : QWidget(parent), month_(QDate::currentDate().month()), year_(QDate::currentDate().year()),
      minimum_(QDate::currentDate()), maximum_(QDate::currentDate())
{
    setObjectName("zv_calendar_navigationbar");
    setLocale(locale);
    // A QWidget subclass does not paint its style sheet background unless this attribute is set.
    setAttribute(Qt::WA_StyledBackground);
    prev = new QPushButton(this);
    prev->setObjectName("prevMonth");
    prev->setFixedSize(16, 16);
    next = new QPushButton(this);
    next->setObjectName("nextMonth");
    next->setFixedSize(16, 16);
    title_ = new QLabel(this);
    title_->setObjectName("dateMonthYear");
    title_->setFixedSize(8, 15);
    QFont font("Arial", 8);
    font.setBold(true);
    title_->setFont(font);
    setStyleSheet(appStyleSheet("calendar.CCalendarNavBar"));
    updateTitle();
    connect(prev, &QPushButton::clicked, this, &CCalendarNavBar::stepPreviousMonth);
    connect(next, &QPushButton::clicked, this, &CCalendarNavBar::stepNextMonth);
}

// Compares whole months and ignores the day. From December 2023 the candidate is January 2024;
// with a maximum of 10 January 2024 it is accepted, and the next step to February is refused
// without a signal.
void CCalendarNavBar::stepNextMonth()
{
    int month = month_ + 1, year = year_;
    if (month > 12) {
        month = 1;
        ++year;
    }
    if (year < maximum_.year() || (year == maximum_.year() && month <= maximum_.month())) {
        // The new month is stored before the signal goes out, because the calendar's answer calls
        // setMonthYear() while the emit is still running.
        month_ = month;
        year_ = year;
        updateTitle();
        emit showNextMonth();
    }
}

void CCalendarNavBar::stepPreviousMonth()
{
    int month = month_ - 1, year = year_;
    if (month < 1) {
        month = 12;
        --year;
    }
    // Mirror of stepNextMonth(): the month that holds the minimum can still be shown, even if most
    // of its days lie before the limit.
    if (minimum_.year() < year || (minimum_.year() == year && month >= minimum_.month())) {
        month_ = month;
        year_ = year;
        updateTitle();
        emit showPrevMonth();
    }
}

void CCalendarNavBar::followDate(const QDate& date)
{
    if (date.month() < month_)
        stepPreviousMonth();
    else if (date.month() > month_)
        stepNextMonth();
}

void CCalendarNavBar::setMonthYear(int month, int year, bool update)
{
    month_ = month;
    year_ = year;
    if (update)
        updateTitle();
}

void CCalendarNavBar::setDateRange(const QDate& minimum, const QDate& maximum)
{
    minimum_ = minimum;
    maximum_ = maximum;
}

void CCalendarNavBar::wheelEvent(QWheelEvent* event)
{
    // One event moves one month, however large its delta.
    if (event->angleDelta().y() <= 0)
        stepNextMonth();
    else
        stepPreviousMonth();
}

void CCalendarNavBar::updateTitle()
{
    const QString text = locale().standaloneMonthName(month_, QLocale::LongFormat) + ", " + QString::number(year_);
    title_->setText(text);
    // The width must be set before the title is centred below. In a bar of 222 by 26 the arrows
    // get y = 13 - 8 + 1 = 6 and the next arrow x = 222 - 16 - 3 = 203.
    title_->setFixedWidth(title_->fontMetrics().boundingRect(text).width() + 2);
    const int H = height(), W = width();
    prev->move(1, H / 2 - prev->height() / 2 + 1);
    next->move(W - next->width() - 3, H / 2 - next->height() / 2 + 1);
    title_->move(W / 2 - title_->width() / 2, H / 2 - title_->height() / 2);
}

CCalendarWidget::CCalendarWidget(QWidget* parent, const QLocale& locale, int e) : QCalendarWidget(parent)
{
    setLocale(locale);
    setFirstDayOfWeek(locale.firstDayOfWeek());
    // The view is found by the object name Qt gives it internally. If that lookup fails, the sizes
    // below are skipped and the calendar keeps its own.
    if (auto* view = findChild<QTableView*>("qt_calendar_calendarview")) {
        view->horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
        view->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
        // Column 0 belongs to the week numbers, which the pop-up hides. The day columns add up to
        // 33 + 6 * 32 + 7e = 225 + 7e, exactly the calendar width the pop-up sets.
        view->setColumnWidth(1, e + 33);
        for (int c = 2; c <= 7; ++c)
            view->setColumnWidth(c, e + 32);
        view->setRowHeight(0, 26);
        for (int r = 1; r <= 7; ++r)
            view->setRowHeight(r, 25);
        // The day names fit their columns, but this style's item margins are wider than
        // the ones the widths were made for, and the bold "Wed" would lose its last letter.
        view->setTextElideMode(Qt::ElideNone);
    }
    setStyleSheet(appStyleSheet("calendar.CCalendarWidget"));
}

// Replaces the base painting entirely. The order of the tests is the priority: the selected day
// wins over today, and today over ordinary days. What is left, days of other months or outside the
// limits, gets pale grey.
void CCalendarWidget::paintCell(QPainter* painter, const QRect& rect, const QDate& date) const
{
    const bool inRange = date >= minimumDate() && date <= maximumDate();
    const bool shownMonth = date.month() == monthShown() && date.year() == yearShown();
    QColor background(250, 250, 250), text(184, 184, 184);
    if (date == selectedDate()) {
        background = QColor(51, 170, 255);
        text = QColor(255, 255, 255);
    } else if (date == QDate::currentDate()) {
        background = inRange ? QColor(245, 245, 245) : QColor(250, 250, 250);
        text = QColor(51, 170, 255);
    } else if (shownMonth && inRange) {
        background = QColor(245, 245, 245);
        text = QColor(102, 102, 102);
    }
    painter->save();
    painter->fillRect(rect, background);
    painter->setPen(text);
    const int right = date.dayOfWeek() == Qt::Saturday ? 6 : 5;
    painter->drawText(rect.adjusted(0, 0, -right, -1), Qt::AlignRight | Qt::AlignVCenter, QString::number(date.day()));
    painter->restore();
}
