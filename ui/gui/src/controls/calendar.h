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
    time_t time() const { return m_time; }
    void setMinimumTime(time_t t) { m_lower = t; }
    void setMaximumTime(time_t t) { m_upper = t; }
    time_t minimumTime() const { return m_lower; }
    time_t maximumTime() const { return m_upper; }
    QDate date() const;
    QDate minimumDate() const;
    QDate maximumDate() const;
    QTime timeOfDay() const;
    void setDate(const QDate& date);

signals:
    void timeChanged(time_t t);

protected:
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    time_t m_lower = 0;
    time_t m_upper = 0;
    time_t m_time = 0;
};

class CCalendarNavBar : public QWidget {
    Q_OBJECT
public:
    CCalendarNavBar(QWidget* parent, const QLocale& locale);

    void stepPreviousMonth();
    void stepNextMonth();
    void followDate(const QDate& date);
    void setMonthYear(int month, int year, bool updateTitle);
    void setDateRange(const QDate& minimum, const QDate& maximum);
    void updateTitle();
    int month() const { return m_month; }
    int year() const { return m_year; }
    QLabel* titleLabel() const { return m_title; }

signals:
    void showPrevMonth();
    void showNextMonth();

protected:
    void wheelEvent(QWheelEvent* event) override;

private:
    QLabel* m_title;
    QPushButton* m_prev;
    QPushButton* m_next;
    int m_month;
    int m_year;
    QDate m_minimum;
    QDate m_maximum;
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
    CDateTimeLabel* label() const { return m_label; }
    CCalendarWidget* calendar() const { return m_calendar; }
    CCalendarNavBar* navigationBar() const { return m_bar; }

private:
    CDateTimeLabel* m_label;
    QWidget* m_container;
    CCalendarNavBar* m_bar;
    QWidget* m_separator;
    CCalendarWidget* m_calendar;
};

QLocale calendarLocale();
int calendarExtraWidth();
void showDatePopupDelayed(CDateTimeLabel* label);
void showDatePopup(CDateTimeLabel* label);
CDatePopupWidget* currentDatePopup();
