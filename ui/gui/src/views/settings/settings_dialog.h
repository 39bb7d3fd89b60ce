#pragma once
// The modal "Settings" window: the Client, Server and Security tabs, applied together
// by OK. Service and alert settings are recorded as pending changes in the stores of
// the active connection's proxy and sent at once; client settings go to the settings
// store. Cancel drops the working copies.
#include "remote_servers_model.h"

#include <QDialog>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class CDataProxy;
class CLocalSettings;
class CSecuritySettingsTab;
class QModelIndex;
class QValidator;

namespace Ui {
class CSettingsDialog;
}

class CSettingsDialog : public QDialog {
    Q_OBJECT
public:
    // The password prompt of "Change Password...": the new password, or nothing when cancelled.
    using PasswordPrompt = std::function<std::optional<QString>(QWidget* parent)>;

    // The store is the settings file's; the proxy that of the active, connected service or null.
    CSettingsDialog(CDataProxy* proxy, CLocalSettings* store, QWidget* parent);
    CSettingsDialog(CDataProxy* proxy, CLocalSettings* store, int alertHandlerId, QWidget* parent);
    ~CSettingsDialog() override;

    static void setPasswordPrompt(PasswordPrompt prompt);

    void showClientGeneralPage();
    void showTrafficLimitAlert();
    // The proxy's connection goes away: nothing more is read from or written to it.
    void connectionGone(CDataProxy* proxy);
    CDataProxy* proxy() const { return dataProxy; }

signals:
    void miniViewerOpacityChanged(int value);

protected:
    void timerEvent(QTimerEvent* e) override;
    void showEvent(QShowEvent* e) override;

private:
    void init();
    void updateTexts();
    void updateFrameTexts();
    void updateClientTexts();
    void updateServerTexts();
    void onPageButtonToggled(bool checked);
    void onTabChanged(int index);
    void updateLockButtons();
    void showLockProblem(const QString& problem);
    void onOkClicked();
    void applySettings();

    // Client tab.
    void loadGeneralPage();
    void onIdleIntervalEditingFinished();
    void onSkinIndexChanged(int index);
    void clearHistory();
    void setupRemoteServerPage();
    void onServerRowChanged(const QModelIndex& current, const QModelIndex& previous);
    void showRemoteServer(const ZV::Gui::Settings::RemoteServer* server, bool newRow = true);
    void addNewServer();
    void removeCurrentServer();
    void removeServerAt(int row);
    void onServerNameEdited(const QString& text);
    void onServerAddressChanged();
    void onServerPasswordChanged(const QString& text);
    void onServerEnabledToggled(bool checked);
    void forgetServerCertificate();
    int currentServerRow() const;

    // Server tab.
    void loadNetworkSettings();
    void setupRemoteAccessPage();
    void createAddressValidator();
    void refreshServerInfo();
    void updateRemoteAccessControls();
    void validateAllowedAddress(const QString& text);
    void addAllowedAddress();
    void removeAllowedAddress();
    void changePassword();
    static const PasswordPrompt& passwordPromptFor();
    void updateSslInfoPanel();
    void showPortMessage();
    // False when the user keeps the dialog open instead of locking every remote client out.
    bool confirmEmptyAllowedList();
    void applyServerSteps();

    std::unique_ptr<Ui::CSettingsDialog> ui;
    CDataProxy* dataProxy;
    CLocalSettings* store;
    CRemoteServersModel serversModel;
    // Owned by its page.
    CSecuritySettingsTab* securityTab = nullptr;
    bool loading = false;
    bool passwordChanged = false;
    QString newPassword;
    QValidator* addressValidator = nullptr;
    int timerId = 0;
};
