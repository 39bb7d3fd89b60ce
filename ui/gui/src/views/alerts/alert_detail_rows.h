#pragma once
// The detail rows the two alert bubbles share: application, remote host, network device,
// and the "Learn more." link of a DNS change.
#include <alert_info.h>

class CElidedLabel;
class QLabel;
class QPushButton;
class QWidget;

struct AlertDetailRows {
    QWidget* learnMoreWidget;
    QPushButton* learnMore;
    QWidget* macAddrWidget;
    CElidedLabel* macAddrLabel;
    QWidget* appNameWidget;
    QLabel* appIconLabel;
    CElidedLabel* appNameLabel;
    QWidget* hostNameWidget;
    QLabel* hostFlagLabel;
    CElidedLabel* hostNameLabel;
};

// paging: the strip's bubble, which hides every row first (the previous alert's), shows the
// application whenever the alert names one and sets no tool tip on the host. onAlertsTab:
// the alerts tab lists the alert, so a DNS change may lead there.
void fillAlertDetailRows(const AlertDetailRows& rows, const AlertInfo& alert, bool paging, bool onAlertsTab);
// Sets an elided label's text, and the full text as its tool tip when it does not fit.
void setElidedWithTip(CElidedLabel* label, const QString& text);
