#pragma once
// The notification of one alert above the taskbar: its tray picture, its title and, by
// type, its short description, the application, the remote client, the summary of an
// away period or the traffic limit written over the icon. A click on a notification of a
// real alert (type 0 and above) emits clicked with the alert; the main window opens it on
// its alerts page, or another server's on that server's tab. The settings button asks for
// the alert settings of the alert's type.
#include "tray_notify_window.h"

#include <alert_info.h>

#include <QLabel>
#include <QPainterPath>

#include <memory>

struct CNinePatch;

namespace Ui {
class CAlertInfoTrayNotifyWindow;
}

// One line of white text with a faint outline, centred on the label.
class CAlertInfoNotifyLabel : public QLabel {
    Q_OBJECT
public:
    using QLabel::QLabel;
    void setText(const QString& text, const QFont& font);
    QString text() const { return text_; }

protected:
    void paintEvent(QPaintEvent* e) override;

private:
    QString text_;
    QPainterPath path_;
};

class CAlertInfoTrayNotifyWindow : public CTrayNotifyWindow {
    Q_OBJECT
public:
    // Builds, places and shows itself; deletes itself when it closes.
    explicit CAlertInfoTrayNotifyWindow(const AlertInfo& alert, QWidget* parent = nullptr);
    ~CAlertInfoTrayNotifyWindow() override;

    const AlertInfo& alert() const { return alert_; }

signals:
    void clicked(const AlertInfo& alert);

private slots:
    void settingsClicked();

protected:
    void mousePressEvent(QMouseEvent* e) override;
    void paintEvent(QPaintEvent* e) override;

private:
    void fillRows();

    AlertInfo alert_;
    std::unique_ptr<CNinePatch> background_;
    std::unique_ptr<Ui::CAlertInfoTrayNotifyWindow> ui;
    CAlertInfoNotifyLabel* limitNumber_ = nullptr;
    CAlertInfoNotifyLabel* limitUnit_ = nullptr;
};

// Hands on every click on a notification and every press of its settings button (the
// main window listens).
class CAlertTrayNotifyClicks : public QObject {
    Q_OBJECT
public:
    static CAlertTrayNotifyClicks& instance();

signals:
    void clicked(const AlertInfo& alert);
    void settingsRequested(AlertInfo::AlertType_e type);
};

// Makes the notification of a copy of the alert and returns it (it tests no setting: the
// callers decide whether to notify). The tray icon calls it through CTrayIcon's notifier.
CAlertInfoTrayNotifyWindow* showAlertTrayNotify(const AlertInfo& alert);
