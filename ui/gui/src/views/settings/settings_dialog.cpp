/*
 * Builds the settings dialog, fills its Client, Server and Security tabs and writes the edits out
 * on OK. init() sets the texts, drops a proxy whose settings have not arrived, loads the pages and
 * then connects the signals. OK passes through confirmEmptyAllowedList() and accept() to
 * applySettings(), which writes the local settings, the service's settings and the server list in
 * that order. The steps share dataProxy, where null means no usable connection.
 * updateLockButtons() sets the locks at the start, at each tab change and after applying.
 */
#include "settings_dialog.h"

#include "change_password_dialog.h"
#include "security_tab.h"
#include "settings_strings.h"
#include "ui_settings_dialog.h"
#include "unlock_button.h"

#include <controls/confirm_dialog.h>
#include <model/alert_settings_data.h>
#include <model/data_proxy.h>
#include <model/service_settings_data.h>
#include <settings/local_settings.h>
#include <shell/language_fonts.h>
#include <shell/language_info.h>

#include <libpkt/proto/common/common.pb.h>

#include <QFontMetrics>
#include <QTabBar>
#include <QTimerEvent>

namespace {
// One prompt shared by all settings dialogs, built at first use. It starts empty;
// passwordPromptFor puts the default in, and setPasswordPrompt replaces it for dialogs already
// open as well.
CSettingsDialog::PasswordPrompt& passwordPrompt()
{
    static CSettingsDialog::PasswordPrompt prompt;
    return prompt;
}

// The password typed twice, with its strength meter.
std::optional<QString> changePasswordPrompt(QWidget* parent)
{
    // A cancelled dialog gives no value, while an accepted one gives its text even if that is
    // empty. changePassword relies on this difference.
    CChangePasswordDialog dlg(parent);
    dlg.setObjectName(QStringLiteral("changePasswordDialog"));
    if (dlg.exec() != QDialog::Accepted)
        return std::nullopt;
    return dlg.password();
}

QString elide(const QWidget* w, const QString& text, int width)
{
    return w->fontMetrics().elidedText(text, Qt::ElideRight, width);
}

// A check box's or a button's text, elided to its room; the whole text is its tip when cut.
void setButtonText(QAbstractButton* b, const QString& text, int margin)
{
    // Measured against the maximum width from the form, because the texts are set before the
    // dialog is laid out and width() is not final yet. With a maximum of 200 and a margin of 29
    // the text gets 171 pixels.
    const QString shown = elide(b, text, b->maximumWidth() - margin);
    b->setText(shown);
    b->setToolTip(shown != text ? text : QString());
}

// With tip false the label's tool tip is left alone. Otherwise it holds the whole text when that
// is wider than the label is now, and is emptied when the text fits.
void setLabelText(CElidedLabel* l, const QString& text, bool tip)
{
    l->setText(text);
    if (tip)
        l->setToolTip(l->fontMetrics().horizontalAdvance(text) > l->width() ? text : QString());
}
}  // namespace

const CSettingsDialog::PasswordPrompt& CSettingsDialog::passwordPromptFor()
{
    // The default is put in when no prompt is set, so calling setPasswordPrompt with an empty
    // function brings the default back at the next use.
    if (!passwordPrompt())
        passwordPrompt() = changePasswordPrompt;
    return passwordPrompt();
}

CSettingsDialog::CSettingsDialog(CDataProxy* proxy, CLocalSettings* settings, QWidget* parent)
    : QDialog(parent), ui(std::make_unique<Ui::CSettingsDialog>()), dataProxy(proxy), store(settings),
      serversModel(settings)
{
    init();
}

// The other constructor runs first with the whole of init(), so the security tab exists by the
// time a handler is selected in it.
CSettingsDialog::CSettingsDialog(CDataProxy* proxy, CLocalSettings* settings, int alertHandlerId, QWidget* parent)
    : CSettingsDialog(proxy, settings, parent)
{
    ui->tabWidget->setCurrentIndex(2);
    updateLockButtons();
    securityTab->selectHandler(alertHandlerId);
}

CSettingsDialog::~CSettingsDialog()
{
    // The pending password does not outlive the dialog in memory it no longer owns.
    newPassword.fill(QChar(0));
    newPassword.clear();
}

void CSettingsDialog::setPasswordPrompt(PasswordPrompt prompt) { passwordPrompt() = std::move(prompt); }

void CSettingsDialog::init()
{
    ui->setupUi(this);
    setFixedSize(558, 461);
    setWindowIcon(QIcon(QStringLiteral(":/Zorvane/Icons/SystemMenu/ico_settings.png")));
    // Has to come before the pages are loaded: updateServerTexts also writes starting values into
    // the port edits and the server information, and the load steps put the real ones over them.
    // Calling it again later would overwrite loaded values.
    updateTexts();

    QFont protectedFont = ui->protectedByLabel->font();
    QString protectedSize;
    // A QFont knows its size in one unit and reports -1 for the other, so the positive one is
    // used. A Chinese interface gets slightly larger type: 11 px becomes 13px, 9 pt becomes 10pt.
    if (protectedFont.pixelSize() > 0)
        protectedSize = QString::number(protectedFont.pixelSize() + (isChineseUiLanguage() ? 2 : 0)) + "px";
    else if (protectedFont.pointSize() > 0)
        protectedSize = QString::number(protectedFont.pointSize() + (isChineseUiLanguage() ? 1 : 0)) + "pt";
    // The rules with an object name outrank the general QWidget rule, so the number fields keep
    // Arial while everything else takes the interface font. The label's font was read above,
    // before this style sheet could change it.
    setStyleSheet(QStringLiteral("QWidget {\n  font-family: %1;\n}\n#clientIdleIntervalEdit, #serverDefaultPortEdit, "
                                 "#serverLowPortEdit, #serverHightPortEdit, #serverListeningPortLabel, "
                                 "#serverClientsOnlineLabel, #otLimitEdit {\n  font-family: %2;\n}\n"
                                 "#protectedByLabel {\n  font-size: %3;\n}\n"
                                 "#serverTab, #clientTab, #alertsTab { background-color: #f2f2f2; }\n")
                      .arg(uiFont(-1, -1).family(), QStringLiteral("Arial"), protectedSize));

    // Both sets of settings must have arrived, otherwise the dialog works as if there were no
    // connection. This is decided once, before any page is loaded, so the code below needs to test
    // only the pointer.
    if (dataProxy && (!dataProxy->serviceSettings()->isReceived() || !dataProxy->alertSettings()->isReceived()))
        dataProxy = nullptr;
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);

    // Form connections: each cover follows its button.
    QObject::connect(ui->clientUnlockButton, &ZVUnlockButton::lockChanged, ui->clientLockWidget, &QWidget::setVisible);
    QObject::connect(ui->clientUnlockButton, &ZVUnlockButton::lockChanged, ui->clientAskAdminPassCheckBox,
                     &QWidget::setDisabled);
    QObject::connect(ui->unLockButton, &ZVUnlockButton::lockChanged, ui->lockWidget, &QWidget::setVisible);

    ui->tabWidget->setCurrentWidget(ui->clientTab);
    ui->clientStackedWidget->setCurrentWidget(ui->clientGeneralPage);
    ui->serverStackedWidget->setCurrentWidget(ui->serverGeneralPage);

    // The pages are filled before the dialog's own handlers are connected further down, so loading
    // does not set them off. loadNetworkSettings, setupRemoteAccessPage and the security tab go by
    // dataProxy and therefore need the check above to have run.
    loadGeneralPage();
    setupRemoteServerPage();
    loadNetworkSettings();
    setupRemoteAccessPage();
    securityTab = new CSecuritySettingsTab(dataProxy, ui->alertsTab);
    securityTab->setObjectName(QStringLiteral("securityTab"));
    ui->alertsTabLayout->addWidget(securityTab);
    ui->alertsStandInLabel->hide();
    // The Server tab gets the same treatment in setupRemoteAccessPage when there is no proxy.
    if (!dataProxy || !securityTab->hasProxy())
        ui->tabWidget->setTabEnabled(ui->tabWidget->indexOf(ui->alertsTab), false);

    createAddressValidator();

    // Where the lock cannot ask, the dialog says why, until the next try.
    for (ZVUnlockButton* b : {ui->clientUnlockButton, ui->unLockButton, securityTab->unlockButton()}) {
        if (!b)
            continue;
        QObject::connect(b, &ZVUnlockButton::unlockFailed, this, &CSettingsDialog::showLockProblem);
        QObject::connect(b, &QPushButton::pressed, ui->lockProblemLabel, &QWidget::hide);
    }

    for (QPushButton* b :
         {ui->clientGeneralButton, ui->clientRemoteServerButton, ui->serverGeneralButton, ui->serverRemoteAccessButton})
        QObject::connect(b, &QPushButton::toggled, this, &CSettingsDialog::onPageButtonToggled);
    QObject::connect(ui->okButton, &QPushButton::clicked, this, &CSettingsDialog::onOkClicked);
    QObject::connect(ui->cancelButton, &QPushButton::clicked, this, &QDialog::reject);
    // accept() emits accepted, so applySettings runs inside the accept() call of onOkClicked.
    // Cancel goes to reject() and never gets there.
    QObject::connect(this, &QDialog::accepted, this, &CSettingsDialog::applySettings);
    QObject::connect(ui->tabWidget, &QTabWidget::currentChanged, this, &CSettingsDialog::onTabChanged);
    // Runs at every step of the slider, before OK; the store receives the value only in
    // applySettings.
    QObject::connect(ui->clientMVTransparencySlider, &QSlider::valueChanged, this,
                     &CSettingsDialog::miniViewerOpacityChanged);

    // Comes after the connections because the covers learn their state from lockChanged, which
    // setLocked may emit here.
    updateLockButtons();
    // Every five seconds timerEvent refreshes the server information. A coarse timer may be off by
    // about 5 percent, which does not matter for these labels.
    timerId = startTimer(5000, Qt::CoarseTimer);
}

void CSettingsDialog::updateTexts()
{
    updateFrameTexts();
    updateClientTexts();
    updateServerTexts();
}

void CSettingsDialog::updateFrameTexts()
{
    setWindowTitle(Strings::SettingsDialog::tr("Settings", "Settings dialog title"));
    ui->okButton->setText(Strings::SettingsDialog::tr("OK", "Settings dialog button"));
    ui->cancelButton->setText(Strings::SettingsDialog::tr("Cancel", "Settings dialog button"));
    ui->protectedByLabel->setText(
        Strings::SettingsDialog::tr("Remote access encrypted", "Settings dialog: remote access note"));
    QFont tabFont(QStringLiteral("Arial"));
    tabFont.setPixelSize(12);
    tabFont.setBold(true);
    ui->tabWidget->setFont(tabFont);
    // The texts are measured with the very font given to the tabs; other metrics would cut them
    // too early or too late.
    const QFontMetrics tfm(tabFont);
    const struct {
        QWidget* tab;
        QString text;
    } tabs[] = {
        {ui->clientTab, Strings::SettingsDialog::tr("Client", "Settings dialog tab")},
        {ui->serverTab, Strings::SettingsDialog::tr("Server", "Settings dialog tab")},
        {ui->alertsTab, Strings::SettingsDialog::tr("Security", "Settings dialog tab")},
    };
    for (const auto& t : tabs) {
        const int i = ui->tabWidget->indexOf(t.tab);
        // An icon takes 16 of the 136 pixels a tab's text may use, so a tab with an icon elides at
        // 120.
        const int icon = ui->tabWidget->tabIcon(i).isNull() ? 0 : 16;
        ui->tabWidget->setTabText(i, tfm.elidedText(t.text, Qt::ElideRight, 136 - icon));
    }
    const struct {
        QPushButton* button;
        QString text;
    } pages[] = {
        {ui->clientGeneralButton, Strings::SettingsDialog::tr("General", "Settings dialog page button")},
        {ui->clientRemoteServerButton, Strings::SettingsDialog::tr("Remote Server", "Settings dialog page button")},
        {ui->serverGeneralButton, Strings::SettingsDialog::tr("General", "Settings dialog page button")},
        {ui->serverRemoteAccessButton, Strings::SettingsDialog::tr("Remote Access", "Settings dialog page button")},
    };
    for (const auto& p : pages)
        p.button->setText(elide(p.button, p.text, p.button->maximumWidth() - 24));
}

void CSettingsDialog::updateClientTexts()
{
    setButtonText(ui->clientStartIdleCheckBox,
                  Strings::SettingsDialog::tr("Begin Idle mode in", "Client settings: idle mode"), 29);
    setButtonText(ui->clientRunOnStartupCheckBox, Strings::SettingsDialog::tr("Run on startup", "Client settings"), 25);
    setButtonText(ui->clientTrayPopupsCheckBox,
                  Strings::SettingsDialog::tr("Enable tray notifications", "Client settings"), 25);
    setButtonText(ui->clientRemoteServerEnabled,
                  Strings::SettingsDialog::tr("Enable connection", "Remote server settings"), 25);
    setButtonText(ui->clientClearHistoryButton,
                  Strings::SettingsDialog::tr("Clear", "Client settings: clears the history"), 24);
    setButtonText(ui->clientAddNewServerButton, Strings::SettingsDialog::tr("Add New Server", "Remote server settings"),
                  24);
    // setButtonText gives a tip only to a cut text. This button shows its tip in any case, so the
    // line has to follow that call, which would otherwise empty the tip again.
    ui->clientAddNewServerButton->setToolTip(Strings::SettingsDialog::tr("Add New Server", "Remote server settings"));
    setButtonText(ui->clientRemoteServerForgetCertButton,
                  Strings::SettingsDialog::tr("Forget Certificate", "Remote server settings"), 24);
    const QString askText = Strings::SettingsDialog::tr("Ask for an administrator's password before changing settings",
                                                        "Client settings: locks the protected options");
    setButtonText(ui->clientAskAdminPassCheckBox, askText, 29);
    setLabelText(ui->clientIdleIntervalLabel, Strings::SettingsDialog::tr("minutes", "Client settings: idle mode"),
                 true);
    setLabelText(ui->clientClearHistoryLabel, Strings::SettingsDialog::tr("Clear History:", "Client settings"), true);
    setLabelText(ui->clientColorThemeLabel, Strings::SettingsDialog::tr("Graph Theme:", "Client settings"), true);
    setLabelText(ui->clientLanguageLabel, Strings::SettingsDialog::tr("Language:", "Client settings"), true);
    setLabelText(ui->clientMVTransparencyLabel,
                 Strings::SettingsDialog::tr("Mini Viewer Transparency:", "Client settings"), true);
    setLabelText(ui->clientRemoteServerNameLabel, Strings::SettingsDialog::tr("Name:", "Remote server settings"),
                 false);
    setLabelText(ui->clientRemoteServerIpAddrLabel,
                 Strings::SettingsDialog::tr("IP address:", "Remote server settings"), false);
    setLabelText(ui->clientRemoteServerPswdLabel, Strings::SettingsDialog::tr("Password:", "Remote server settings"),
                 false);
    setLabelText(ui->clientRemoteServerCertTitle,
                 Strings::SettingsDialog::tr("Certificate fingerprint (SHA-256):",
                                             "Remote server settings: the pinned certificate"),
                 true);
    ui->clientRemoteServersLabel->setText(Strings::SettingsDialog::tr("Server List", "Remote server settings"));
}

void CSettingsDialog::updateServerTexts()
{
    setLabelText(ui->serverNetworkLabel, Strings::SettingsDialog::tr("Network", "Server settings section"), true);
    setLabelText(ui->serverDefaultPortLabel,
                 Strings::SettingsDialog::tr("Server default listening port:", "Server settings"), true);
    setLabelText(ui->serverPortBeginRangeLabel, Strings::SettingsDialog::tr("Port range begins:", "Server settings"),
                 true);
    setLabelText(ui->serverPortEndRangeLabel, Strings::SettingsDialog::tr("Port range ends:", "Server settings"), true);
    setLabelText(ui->serverInfoLabel, Strings::SettingsDialog::tr("Server Info", "Server settings section"), true);
    setLabelText(ui->serverListeningPortTitle, Strings::SettingsDialog::tr("Server listening port:", "Server info"),
                 true);
    setLabelText(ui->serverRemoteAccessStateTitle, Strings::SettingsDialog::tr("Remote Access State:", "Server info"),
                 true);
    setLabelText(ui->serverClientsOnlineTitle, Strings::SettingsDialog::tr("Remote clients online:", "Server info"),
                 true);
    setLabelText(ui->serverSSLCertValidityTitle, Strings::SettingsDialog::tr("SSL certificate:", "Server info"), true);
    ui->serverDefaultPortEdit->setText(QStringLiteral("7007"));
    ui->serverLowPortEdit->setText(QStringLiteral("7000"));
    ui->serverHightPortEdit->setText(QStringLiteral("8000"));
    ui->serverListeningPortLabel->setText(QStringLiteral("7007"));
    ui->serverRemoteAccessStateLabel->setText(
        Strings::SettingsDialog::tr("Allowed", "Server info: remote access state"));
    ui->serverClientsOnlineLabel->setText(QStringLiteral("0"));
    ui->serverSSLCertValidityLabel->setText(Strings::SettingsDialog::tr("Valid", "Server info: certificate state"));
    setButtonText(ui->serverRemoteAccessCheckBox,
                  Strings::SettingsDialog::tr("Allow Remote Access by password", "Server settings"), 29);
    setButtonText(ui->serverChangePasswordButton, Strings::SettingsDialog::tr("Change Password...", "Server settings"),
                  36);
    setButtonText(ui->serverEnableWhiteListCheckBox,
                  Strings::SettingsDialog::tr("Allow Access only from IP:", "Server settings"), 29);
    setButtonText(ui->serverAddWhiteListItemButton,
                  Strings::SettingsDialog::tr("Add", "Server settings: adds an allowed address"), 14);
    ui->serverWhiteItemEdit->setPlaceholderText(Strings::SettingsDialog::tr("Type IP Address Here", "Server settings"));
}

void CSettingsDialog::showClientGeneralPage()
{
    ui->tabWidget->setCurrentWidget(ui->clientTab);
    // Clicks the button instead of switching the page directly, so that the checked button and the
    // page shown stay in step; onPageButtonToggled does the switching.
    ui->clientGeneralButton->click();
}

void CSettingsDialog::showTrafficLimitAlert()
{
    ui->tabWidget->setCurrentWidget(ui->alertsTab);
    // 8 is a handler id, not a row number. In the present handlerOrder it happens to stand at row
    // 8 as well, but only the id stays valid if that order changes.
    securityTab->selectHandler(8);
}

// Tells the dialog that a proxy is going away. A null proxy, or one other than the dialog's own,
// is ignored. After this, applySettings and updateLockButtons skip their service steps, while the
// local settings and the server list can still be saved.
void CSettingsDialog::connectionGone(CDataProxy* proxy)
{
    if (!proxy || proxy != dataProxy)
        return;
    dataProxy = nullptr;
    // The Client tab stays usable, since its local options do not need the connection.
    ui->tabWidget->setTabEnabled(ui->tabWidget->indexOf(ui->serverTab), false);
    ui->tabWidget->setTabEnabled(ui->tabWidget->indexOf(ui->alertsTab), false);
}

void CSettingsDialog::onPageButtonToggled(bool checked)
{
    // toggled is emitted for the button that goes up as well as for the one that goes down; only
    // the latter chooses a page.
    if (!checked)
        return;
    // One slot serves four buttons and tells them apart by sender(), which is set only while a
    // signal is being delivered. Called directly, the slot would switch no page.
    QObject* s = sender();
    if (s == ui->clientGeneralButton)
        ui->clientStackedWidget->setCurrentWidget(ui->clientGeneralPage);
    else if (s == ui->clientRemoteServerButton)
        ui->clientStackedWidget->setCurrentWidget(ui->clientRemoteServerPage);
    else if (s == ui->serverGeneralButton)
        ui->serverStackedWidget->setCurrentWidget(ui->serverGeneralPage);
    else if (s == ui->serverRemoteAccessButton)
        ui->serverStackedWidget->setCurrentWidget(ui->serverRemoteAccessPage);
    updateSslInfoPanel();
}

// Locks are renewed at each tab change, so with the administrator's password option on, an unlock
// lasts only while its tab stays in front.
void CSettingsDialog::onTabChanged(int)
{
    updateSslInfoPanel();
    updateLockButtons();
}

void CSettingsDialog::showLockProblem(const QString& problem)
{
    QLabel* l = ui->lockProblemLabel;
    // The dialog is 558 pixels wide, which leaves 534 for the text; the tool tip keeps the whole
    // message.
    l->setText(l->fontMetrics().elidedText(problem, Qt::ElideRight, width() - 24));
    l->setToolTip(problem);
    l->show();
}

// Brings the three unlock buttons in line with the service's setting. The server information is
// refreshed first, before the test for a proxy, because refreshServerInfo also has labels to clear
// when there is none.
void CSettingsDialog::updateLockButtons()
{
    if (ui->tabWidget->currentWidget() == ui->serverTab)
        refreshServerInfo();
    if (!dataProxy)
        return;
    const bool on = dataProxy->serviceSettings()->current().ask_admin_password() != 0;
    for (ZVUnlockButton* b : {ui->clientUnlockButton, ui->unLockButton, securityTab->unlockButton()}) {
        if (!b)
            continue;
        b->setVisible(on);
        // With the setting on, this also locks again what the user had unlocked. The covers follow
        // through lockChanged, so they are not touched here.
        b->setLocked(on);
    }
    // A cover keeps the mouse away, not the keyboard.
    ui->clientAskAdminPassCheckBox->setDisabled(ui->clientUnlockButton->isLocked() && on);
    securityTab->loadTrafficLimitOptions();
}

void CSettingsDialog::onOkClicked()
{
    // A refused confirmation leaves the dialog open with all edits in place, since accept() is
    // never reached.
    if (!confirmEmptyAllowedList())
        return;
    accept();
}

// Writes everything the dialog holds. The local store and the proxy may each be null, and the part
// belonging to it is then skipped; the server list is committed in either case.
void CSettingsDialog::applySettings()
{
    if (store) {
        store->setSkin(unsigned(ui->clientSkinCombo->currentData().toInt()));
        // The combo box carries the language's number while the store keeps its code, so the
        // number is translated before the two are compared. An unchanged language is not set
        // again.
        const QString code = CLanguageInfo::instance().languageCode(ui->clientLanguageCombo->currentData().toInt());
        if (code != store->language())
            store->setLanguage(code);
        store->setRunOnStartup(ui->clientRunOnStartupCheckBox->isChecked());
        store->setTrayNotifications(ui->clientTrayPopupsCheckBox->isChecked());
        // Turns the slider's 0 to 255 into 0.0 to 1.0, so 51 is stored as 0.2.
        store->setMiniViewerOpacity(ui->clientMVTransparencySlider->value() / 255.0);
    }
    // The service's steps go first: committing the server list may remove the very
    // connection whose proxy they write to.
    if (dataProxy) {
        CServiceSettingsData* s = dataProxy->serviceSettings();
        s->setIdleState(ui->clientStartIdleCheckBox->isChecked());
        bool ok = false;
        const unsigned minutes = ui->clientIdleIntervalEdit->text().toUInt(&ok);
        // Empty text, text that is no number and 0 all leave the service's duration as it is.
        // Otherwise minutes become seconds: 15 is sent as 900.
        if (ok && minutes != 0)
            s->setDuration(minutes * 60);
        s->setAskAdminPassword(ui->clientAskAdminPassCheckBox->isChecked());
        applyServerSteps();
        if (securityTab->hasProxy())
            securityTab->applySettings();
        // Has to follow all the setters above, those of the alerts included, because the setters
        // only collect what this one call sends.
        dataProxy->commitChanges();
    }
    serversModel.commit();
    // dataProxy is tested afresh in there, which matters if committing the server list has led to
    // connectionGone in the meantime.
    updateLockButtons();
}

void CSettingsDialog::timerEvent(QTimerEvent* e)
{
    // Other timers of the dialog arrive here too, so the id is compared, and the event goes on to
    // QDialog in any case.
    if (e->timerId() == timerId && ui->tabWidget->currentWidget() == ui->serverTab)
        refreshServerInfo();
    QDialog::timerEvent(e);
}

void CSettingsDialog::showEvent(QShowEvent* e)
{
    ui->tabWidget->tabBar()->setDrawBase(false);
    QDialog::showEvent(e);
}
