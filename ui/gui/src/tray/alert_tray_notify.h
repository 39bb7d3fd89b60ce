#pragma once
// The notification of one alert above the taskbar: its tray picture, its title and its
// short description. A click on a notification of a real alert (type 0 and above) emits
// clicked with the alert; the main window opens it on its alerts page.
#include "tray_notify_window.h"

#include <alert_info.h>

class QLabel;
class QPushButton;
class CElidedLabel;

class CAlertInfoTrayNotifyWindow : public CTrayNotifyWindow {
    Q_OBJECT
public:
    // Builds, places and shows itself; deletes itself when it closes.
    explicit CAlertInfoTrayNotifyWindow(const AlertInfo& alert, QWidget* parent = nullptr);

    const AlertInfo& alert() const { return alert_; }

signals:
    void clicked(const AlertInfo& alert);

protected:
    void mousePressEvent(QMouseEvent* e) override;
    void paintEvent(QPaintEvent* e) override;

private:
    AlertInfo alert_;
    QPushButton* closeButton_;
    QLabel* iconLabel_;
    CElidedLabel* nameLabel_;
    QLabel* descLabel_;
};

// Hands on every click on a notification (the main window listens).
class CAlertTrayNotifyClicks : public QObject {
    Q_OBJECT
public:
    static CAlertTrayNotifyClicks& instance();

signals:
    void clicked(const AlertInfo& alert);
};

// Makes the notification of a copy of the alert and returns it (it tests no setting: the
// callers decide whether to notify). The tray icon calls it through CTrayIcon's notifier.
CAlertInfoTrayNotifyWindow* showAlertTrayNotify(const AlertInfo& alert);
