#pragma once
// The "Security" tab of the settings dialog: every alert handler on or off with its
// desktop-notification flag, all at once, and the options of the bandwidth overage and
// network device monitors. Edits stay in the tab's model until the dialog applies them;
// without a proxy whose alert settings arrived the tab is disabled and its table empty.
#include <QModelIndex>
#include <QWidget>

#include <cstdint>
#include <memory>

namespace Ui {
class CSecuritySettingsTab;
}
class CAlertOnOffDelegate;
class CAlertSettingsLabel;
class CDataProxy;
class CSettingsAlertTableModel;
class QGraphicsOpacityEffect;
class ZVUnlockButton;

class CSecuritySettingsTab : public QWidget {
    Q_OBJECT
public:
    explicit CSecuritySettingsTab(CDataProxy* proxy, QWidget* parent = nullptr);
    ~CSecuritySettingsTab() override;

    // False when the tab has no data: the dialog disables the tab then.
    bool hasProxy() const;
    // The tab's lock (`alertsUnlockButton`), shown and locked by the dialog's lock policy.
    ZVUnlockButton* unlockButton() const;
    CSettingsAlertTableModel* model() const { return model_; }

    // Selects the row of a handler id (the dialog opened for one alert kind).
    void selectHandler(std::int32_t id);
    // Refills the bandwidth controls from the model's copy (end of every lock update).
    void loadTrafficLimitOptions();
    void saveTrafficLimitOptions();
    void saveNetworkDeviceOption();
    // The alert steps of OK: the options saved, then every change into the alert settings
    // store; the dialog sends them all with CDataProxy::commitChanges.
    void applySettings();
    // `adminPasswordRequest`: the service's setting that shows the lock.
    void updateTexts(bool adminPasswordRequest);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void setupAlertsTab();
    void setupTrafficLimitOptions();
    void setupNetworkDeviceOptions();
    void showAlertDetails(const QModelIndex& current, const QModelIndex& previous);
    void onAlertEnableToggled(bool checked);
    void onAlertTrayToggled(bool checked);
    void saveOptionsOf(std::int32_t id);

    std::unique_ptr<Ui::CSecuritySettingsTab> ui;
    CSettingsAlertTableModel* model_ = nullptr;
    CAlertOnOffDelegate* onOffDelegate_ = nullptr;
    CAlertSettingsLabel* limitNumber_ = nullptr;
    CAlertSettingsLabel* limitUnit_ = nullptr;
    QGraphicsOpacityEffect* switchOpacity_ = nullptr;
    // What the bandwidth controls showed when loaded: untouched, they rewrite nothing.
    QString loadedLimitText_;
    int loadedUnit_ = 0;
};
