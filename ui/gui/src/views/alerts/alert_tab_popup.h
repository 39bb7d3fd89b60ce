#pragma once
// The bubble of a graph mark that stands for several alerts: a strip of their icons, one
// tab each, scrolled by two arrows with a short animation, and below it the details of
// the current one. Like the single bubble it pauses the graph while open. Each tab keeps
// its alert's id; the record is looked up in the shown page's store whenever it is shown.
#include <alert_info.h>
#include <controls/popup_info_base.h>

#include <QList>

#include <memory>
#include <optional>

class QPropertyAnimation;

namespace Ui {
class CAlertInfoTabWidget;
}

class CAlertInfoTabWidget : public CPopupInfoBaseWidget {
    Q_OBJECT
public:
    CAlertInfoTabWidget(QWidget* parent, const QList<std::uint32_t>& ids);
    ~CAlertInfoTabWidget() override;

    QPropertyAnimation* scrollAnimation() const { return animation_; }

public slots:
    void scrollAlertsLeft();
    void scrollAlertsRight();
    void currentAlertChanged(int index);
    void alertsListScrolled();
    void finishedScrolling();
    void gotoAlertTab();

private slots:
    void onInfoClosing();

protected:
    bool event(QEvent* e) override;
    void showEvent(QShowEvent* e) override;

private:
    void scrollBy(int step);
    QRect stripInView() const;
    std::optional<AlertInfo> tabAlert(int index) const;
    void showAlert(const AlertInfo& alert);

    QList<std::uint32_t> ids_;
    QPropertyAnimation* animation_ = nullptr;
    bool pausedMainWindow_ = false;
    std::unique_ptr<Ui::CAlertInfoTabWidget> ui;
};

// Opens the bubble that fits the list above the anchor (parent coordinates): the single
// one for one alert, the strip for several; nothing for none.
void showAlertInfoPopup(QWidget* parent, const QRect& anchor, const QList<std::uint32_t>& ids);
// The open alert bubble (either kind), or null.
QObject* currentAlertInfoPopup();
void closeAlertPopups();
