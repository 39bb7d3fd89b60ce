#pragma once
// The small bubble that shows one alert next to where it was clicked: icon, time,
// title, short description and, by kind, the application, the remote host, the network
// device or a "Learn more." link to the alerts page, for an alert that page lists. The
// graph stays paused while it is open. It holds only the alert's id and reads the shown
// page's store.
#include <alert_info.h>
#include <controls/popup_info_base.h>

#include <QList>

#include <memory>

namespace Ui {
class CAlertInfoWidget;
}

class CAlertInfoWidget : public CPopupInfoBaseWidget {
    Q_OBJECT
public:
    CAlertInfoWidget(QWidget* parent, std::uint32_t alertId);
    ~CAlertInfoWidget() override;

    std::uint32_t alertId() const { return alertId_; }

public slots:
    void gotoAlertTab();

private slots:
    void onInfoClosing();

protected:
    bool event(QEvent* e) override;

private:
    void fill();

    std::uint32_t alertId_;
    bool pausedMainWindow_ = false;
    std::unique_ptr<Ui::CAlertInfoWidget> ui;
};

// The functions that open, find and close the alert bubbles.
#include "alert_tab_popup.h"
