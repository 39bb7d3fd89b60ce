#pragma once
// The bubble of one application over an optional time range: the Info page (picture,
// name, path, version, publisher, the virus scan state with its button, the hide
// toggle, what it received and sent), the Hosts page and the Alerts page. The details
// widget is also the detail page of the application list bubble.
#include "info_common.h"

#include <controls/popup_info_base.h>

#include <QAbstractButton>
#include <QTimer>
#include <QWidget>

#include <memory>

namespace Ui {
class CAppInfoWidget;
}
class CAppAlertsInfoModel;
class CAppIpInfoModel;

class CAppInfoWidget : public QWidget {
    Q_OBJECT
public:
    explicit CAppInfoWidget(QWidget* parent = nullptr);
    ~CAppInfoWidget() override;

    // An application without traffic statistics.
    void setApp(int appId);
    // An application with its statistics of a time range.
    void setData(const AppTrafficSummary& summary);
    // Leads back to a list: the back button shows and calls `slot` of the receiver.
    template <typename Receiver>
    void showBackButton(Receiver* receiver, void (Receiver::*slot)())
    {
        QObject::connect(backButton(), &QAbstractButton::clicked, receiver, slot);
        revealBackButton();
    }

    int appId() const { return appId_; }
    const QTimer& pollTimer() const { return poll_; }
    int currentPage() const;

    // True while the hide toggle changes the store: the reset it raises keeps the bubble.
    static bool togglingHidden();

public slots:
    void showInfo();
    void showHosts();
    void showAlerts();

protected:
    bool event(QEvent* event) override;

private:
    QAbstractButton* backButton() const;
    void revealBackButton();
    void retranslate();
    void applyFonts();
    void updateBandwidth();
    void updateInfo();
    void updateHideButton();
    void requestScan();
    void poll();
    void toggleHidden();
    void setPage(int page);

    std::unique_ptr<Ui::CAppInfoWidget> ui;
    int baseMinimumHeight = 0;
    int appId_ = -1;
    CAppAlertsInfoModel* alertsModel;
    CAppIpInfoModel* hostsModel;
    QTimer poll_;
};

class CAppInfoPopupWidget : public CPopupInfoBaseWidget {
    Q_OBJECT
public:
    struct ShowArguments {
        std::int32_t appId = -1;
        std::int64_t from = 0;
        std::int64_t to = 0;
    };

    CAppInfoPopupWidget(QWidget* parent, int appId, qint64 from, qint64 to, int sides);

    CAppInfoWidget* content() const { return content_; }

private:
    CAppInfoWidget* content_;
    CDetiledAppsSummary summary_;
};

// Shows the bubble now; returns the one shown (the open one when it already shows the
// application). `onClosing`, when given, runs once as the new bubble closes.
CAppInfoPopupWidget* showAppInfoPopup(QWidget* anchorWidget, QRect placeRect, QRect anchorRect,
                                      const CAppInfoPopupWidget::ShowArguments& args, int sides,
                                      std::function<void()> onClosing, bool alertsPage);
// After the hover delay, at the Info page or at the Alerts page. Rectangles in the anchor
// widget's coordinates; callers without a time range pass 0 and 0.
void showAppInfoPopupDelayed(QWidget* anchorWidget, QRect placeRect, QRect anchorRect, int appId, qint64 from,
                             qint64 to, int sides, std::function<void()> onClosing = {});
void showAppAlertsPopupDelayed(QWidget* anchorWidget, QRect placeRect, QRect anchorRect, int appId, qint64 from,
                               qint64 to, int sides, std::function<void()> onClosing = {});

// The store was reset: the open bubble may show what is gone, so it closes; the reset the
// hide toggle raises keeps its own bubble.
void closeInfoPopupForReset();
// Closes the open bubble on every reset the root manager announces (once per program).
class CRootGUIManager;
void closeInfoPopupsOnReset(CRootGUIManager& root);
