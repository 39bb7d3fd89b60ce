/*
 * Declares the parts that let a user change a date by mouse. CDateTimeLabel keeps its value and
 * limits as seconds since the epoch, and CDatePopupWidget serves one label by joining a
 * CCalendarNavBar to a CCalendarWidget. The free functions open that pop-up at once or after a
 * delay.
 */
#pragma once
// Date labels with a calendar bubble: resting on the label opens it, picking a day
// changes the label's date and keeps its time of day.
#include <QCalendarWidget>
#include <QDate>
#include <QLabel>
#include <QLocale>

#include <ctime>

#include "popup_info_base.h"

class QPushButton;

class CDateTimeLabel : public QLabel {
    Q_OBJECT
public:
    explicit CDateTimeLabel(QWidget* parent = nullptr);

    void setTime(time_t t);
    time_t time() const { return time_; }
    // The limits are only stored: time_ is not clamped to them, and a pop-up that is already open
    // does not notice the change.
    void setMinimumTime(time_t t) { lower_ = t; }
    void setMaximumTime(time_t t) { upper_ = t; }
    time_t minimumTime() const { return lower_; }
    time_t maximumTime() const { return upper_; }
    QDate date() const;
    QDate minimumDate() const;
    QDate maximumDate() const;
    QTime timeOfDay() const;
    void setDate(const QDate& date);

signals:
    // Emitted by setDate() and not by setTime(), so it reports picked dates and not values set by
    // the program.
    void timeChanged(time_t t);

protected:
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    time_t lower_ = 0;
    time_t upper_ = 0;
    time_t time_ = 0;
};

class CCalendarNavBar : public QWidget {
    Q_OBJECT
public:
    CCalendarNavBar(QWidget* parent, const QLocale& locale);

    void stepPreviousMonth();
    void stepNextMonth();
    void followDate(const QDate& date);
    // With updateTitle false the numbers change but the old title stays until updateTitle() is
    // called.
    void setMonthYear(int month, int year, bool updateTitle);
    void setDateRange(const QDate& minimum, const QDate& maximum);
    void updateTitle();
    int month() const { return month_; }
    int year() const { return year_; }
    QLabel* titleLabel() const { return title_; }

signals:
    // Sent after the bar has moved its own month, and only if that month is within the limits.
    void showPrevMonth();
    void showNextMonth();

protected:
    void wheelEvent(QWheelEvent* event) override;

private:
    QLabel* title_;
    QPushButton* prev;
    QPushButton* next;
    int month_;
    int year_;
    QDate minimum_;
    QDate maximum_;
};

class CCalendarWidget : public QCalendarWidget {
    Q_OBJECT
public:
    CCalendarWidget(QWidget* parent, const QLocale& locale, int extraWidth);

protected:
    void paintCell(QPainter* painter, const QRect& rect, const QDate& date) const override;
};

class CDatePopupWidget : public CPopupInfoBaseWidget {
    Q_OBJECT
public:
    CDatePopupWidget(QWidget* parent, CDateTimeLabel* label);
    void setDateRange(const QDate& minimum, const QDate& maximum);
    CDateTimeLabel* label() const { return label_; }
    CCalendarWidget* calendar() const { return calendar_; }
    CCalendarNavBar* navigationBar() const { return bar; }

private:
    // Not owned, and a plain pointer: it does not turn null when the label is destroyed.
    CDateTimeLabel* label_;
    QWidget* container;
    CCalendarNavBar* bar;
    QWidget* separator_;
    CCalendarWidget* calendar_;
};

QLocale calendarLocale();
int calendarExtraWidth();
void showDatePopupDelayed(CDateTimeLabel* label);
void showDatePopup(CDateTimeLabel* label);
CDatePopupWidget* currentDatePopup();
