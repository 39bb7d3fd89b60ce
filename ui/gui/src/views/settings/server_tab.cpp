// The Server tab: the main listener's ports, remote access, its password and the
// allowed addresses, and the live server information.
#include "settings_dialog.h"

#include "allowed_address.h"
#include "settings_strings.h"
#include "ui_settings_dialog.h"
#include "unlock_button.h"

#include <controls/confirm_dialog.h>
#include <model/data_proxy.h>
#include <model/ip_address.h>
#include <model/service_settings_data.h>

#include <libpkt/proto/common/common.pb.h>

#include <QKeyEvent>
#include <QRegExpValidator>
#include <QShortcut>

namespace pd = zorvane::libpkt::data;

namespace {
// One alternative per length and range: one to four digits with no leading zero, then 10000-59999,
// 60000-64999, 65000-65499, 65500-65529 and 65530-65535. So 7007 and 65535 match, while 0, 080 and
// 65536 do not.
const char* const portPattern =
    "([1-9]|[1-9]\\d|[1-9]\\d\\d|[1-9]\\d\\d\\d|[1-5]\\d\\d\\d\\d|6[0-4]\\d\\d\\d|65[0-4]\\d\\d|655[0-2]\\d|6553[0-5])";

// Return and Enter in the address edit add the address instead of pressing OK.
class EnterKeyPressEater : public QObject {
public:
    // The watched object is also the parent, so the filter is deleted together with it. The
    // constructor does not install the filter; the caller does that with installEventFilter.
    EnterKeyPressEater(QObject* watched, std::function<void()> eated) : QObject(watched), eated_(std::move(eated)) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::KeyPress) {
            const int key = static_cast<QKeyEvent*>(event)->key();
            // Key_Return is the main key and Key_Enter the one on the keypad. Returning true ends
            // the event here: passed on, it would reach the dialog, which answers it by pressing
            // its default button.
            if (key == Qt::Key_Return || key == Qt::Key_Enter) {
                eated_();
                return true;
            }
        }
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void()> eated_;
};
}  // namespace

// Meant to run once per dialog: each call creates new validators and connects the edits again.
// That part comes before the early returns, so the edits check their input with or without a
// proxy.
void CSettingsDialog::loadNetworkSettings()
{
    ui->serverSSLCertValidityTitle->hide();
    ui->serverSSLCertValidityLabel->hide();
    for (QLineEdit* e : {ui->serverDefaultPortEdit, ui->serverLowPortEdit, ui->serverHightPortEdit}) {
        e->setValidator(
            new QRegExpValidator(QRegExp(QStringLiteral("\\b") + portPattern + QStringLiteral("\\b")), this));
        // A refused keystroke shows the message and the next accepted one clears it. textEdited
        // comes only from the user's typing, so the setText calls below do not touch the message.
        QObject::connect(e, &QLineEdit::inputRejected, this, &CSettingsDialog::showPortMessage);
        QObject::connect(e, &QLineEdit::textEdited, ui->serverPortMessageLabel, &QLabel::clear);
    }
    if (!dataProxy) {
        ui->serverDefaultPortEdit->clear();
        ui->serverLowPortEdit->clear();
        ui->serverHightPortEdit->clear();
        return;
    }
    // The settings are copied into s, which has to outlive l, a reference into it.
    const pd::ctrl_service_settings_t s = dataProxy->serviceSettings()->current();
    if (!s.has_main_listener())
        return;
    const auto& l = s.main_listener();
    // A port the service did not report leaves its edit empty, and applyServerSteps skips an empty
    // edit, so opening the dialog and pressing OK does not invent a value for it.
    ui->serverDefaultPortEdit->setText(l.has_port() ? QString::number(l.port()) : QString());
    ui->serverLowPortEdit->setText(l.has_low_port() ? QString::number(l.low_port()) : QString());
    ui->serverHightPortEdit->setText(l.has_high_port() ? QString::number(l.high_port()) : QString());
}

void CSettingsDialog::showPortMessage()
{
    ui->serverPortMessageLabel->setText(Strings::SettingsDialog::tr(
        "A port is a whole number from 1 to 65535, without a leading zero.", "Server settings: refused port"));
}

void CSettingsDialog::setupRemoteAccessPage()
{
    // The widget raised last lies on top, so the order here is the stacking order: lock3Widget
    // lowest, then lock2Widget, then lockWidget over both, and the unlock button above them all,
    // where the mouse can still reach it.
    ui->sslInfoPanel->hide();
    ui->lock3Widget->raise();
    ui->lock2Widget->raise();
    ui->lockWidget->raise();
    ui->unLockButton->raise();

    QTableWidget* list = ui->serverWhiteList;
    list->setColumnCount(1);
    list->verticalHeader()->setDefaultSectionSize(22);
    auto* del = new QShortcut(QKeySequence::Delete, list);
    // Delete removes a row only while the list or a child of it has the focus. With the default
    // window-wide context the shortcut would also take the key from the address edit.
    del->setContext(Qt::WidgetWithChildrenShortcut);
    QObject::connect(del, &QShortcut::activated, this, &CSettingsDialog::removeAllowedAddress);

    // The check boxes and rows are filled before the signals are connected, so none of this runs
    // updateRemoteAccessControls; the call at the end does it once for the finished state.
    if (dataProxy) {
        const pd::ctrl_service_settings_t s = dataProxy->serviceSettings()->current();
        ui->serverRemoteAccessCheckBox->setChecked(s.remote_access() == 1);
        ui->serverEnableWhiteListCheckBox->setChecked(s.white_list_state() != 0);
        for (const pd::ip_addr_t& a : s.white_list().addrs()) {
            const int row = list->rowCount();
            list->insertRow(row);
            list->setItem(row, 0, new QTableWidgetItem(IpAdress(a).toString()));
        }
    } else {
        ui->tabWidget->setTabEnabled(ui->tabWidget->indexOf(ui->serverTab), false);
        ui->unLockButton->setEnabled(false);
        ui->serverRemoteAccessCheckBox->setChecked(false);
        ui->serverEnableWhiteListCheckBox->setChecked(false);
        list->setRowCount(0);
    }

    ui->serverAddWhiteListItemButton->setEnabled(false);
    QObject::connect(ui->lockWidget, &CWidget::shown, this, &CSettingsDialog::updateRemoteAccessControls);
    // The cover's show and hide events come only once the dialog is on screen.
    QObject::connect(ui->unLockButton, &ZVUnlockButton::lockChanged, this,
                     &CSettingsDialog::updateRemoteAccessControls);
    QObject::connect(ui->serverRemoteAccessCheckBox, &QCheckBox::toggled, this,
                     &CSettingsDialog::updateRemoteAccessControls);
    QObject::connect(ui->serverEnableWhiteListCheckBox, &QCheckBox::toggled, this,
                     &CSettingsDialog::updateRemoteAccessControls);
    QObject::connect(ui->serverWhiteItemEdit, &QLineEdit::textEdited, this, &CSettingsDialog::validateAllowedAddress);
    QObject::connect(ui->serverAddWhiteListItemButton, &QPushButton::clicked, this,
                     &CSettingsDialog::addAllowedAddress);
    QObject::connect(ui->serverChangePasswordButton, &QPushButton::pressed, this, &CSettingsDialog::changePassword);
    QObject::connect(ui->serverStackedWidget, &QStackedWidget::currentChanged, this,
                     &CSettingsDialog::updateSslInfoPanel);
    ui->serverWhiteItemEdit->installEventFilter(
        new EnterKeyPressEater(ui->serverWhiteItemEdit, [this] { addAllowedAddress(); }));
    updateRemoteAccessControls();
}

// Does its work once, as addressValidator doubles as the mark that it is done. The validator only
// steers typing and lets an unfinished address stand; whether the text is a whole address is
// decided by parseAllowedAddress.
void CSettingsDialog::createAddressValidator()
{
    if (addressValidator)
        return;
    // The first alternative is IPv4, four numbers from 0 to 255. The IPv6 ones differ in where the
    // double colon stands and how many groups follow it: 2001:db8::1 fits the third, two groups
    // with their colons, then a colon and one last group.
    const QString pattern =
        QStringLiteral("\\b(([01]?\\d?\\d|2[0-4]\\d|25[0-5])\\.){3}([01]?\\d?\\d|2[0-4]\\d|25[0-5])|"
                       "("
                       "([0-9a-fA-F]{1,4}:){7,7}[0-9a-fA-F]{1,4}|"
                       "([0-9a-fA-F]{1,4}:){1,7}:|"
                       "([0-9a-fA-F]{1,4}:){1,6}:[0-9a-fA-F]{1,4}|"
                       "([0-9a-fA-F]{1,4}:){1,5}(:[0-9a-fA-F]{1,4}){1,2}|"
                       "([0-9a-fA-F]{1,4}:){1,4}(:[0-9a-fA-F]{1,4}){1,3}|"
                       "([0-9a-fA-F]{1,4}:){1,3}(:[0-9a-fA-F]{1,4}){1,4}|"
                       "([0-9a-fA-F]{1,4}:){1,2}(:[0-9a-fA-F]{1,4}){1,5}|"
                       "[0-9a-fA-F]{1,4}:((:[0-9a-fA-F]{1,4}){1,6})|"
                       ":((:[0-9a-fA-F]{1,4}){1,7}|:)"
                       ")\\b");
    addressValidator = new QRegExpValidator(QRegExp(pattern, Qt::CaseSensitive, QRegExp::RegExp), this);
    ui->serverWhiteItemEdit->setValidator(addressValidator);
}

// Works out three nested levels and sets every dependent control from them: unlocked, remote
// access on, address list on. Each level needs the one before it. Unlocked with remote access
// checked and the list unchecked, lock2Widget is hidden and the password button works, while
// lock3Widget still covers the disabled list.
void CSettingsDialog::updateRemoteAccessControls()
{
    // isHidden tells whether the cover itself was hidden. isVisible would also be false while the
    // dialog is not yet shown or another tab is in front, and the page would then count as
    // unlocked.
    const bool locked = !ui->lockWidget->isHidden();
    ui->serverRemoteAccessCheckBox->setEnabled(!locked);
    const bool on = ui->serverRemoteAccessCheckBox->isChecked() && !locked;
    ui->lock2Widget->setVisible(!on);
    ui->serverChangePasswordButton->setEnabled(on);
    ui->serverEnableWhiteListCheckBox->setEnabled(on);
    const bool listOn = on && ui->serverEnableWhiteListCheckBox->isChecked();
    ui->lock3Widget->setVisible(!listOn);
    ui->serverWhiteItemEdit->setEnabled(listOn);
    ui->serverWhiteList->setEnabled(listOn);
    // Any text is enough to enable the button here; addAllowedAddress parses it again before it
    // adds a row.
    ui->serverAddWhiteListItemButton->setEnabled(listOn && !ui->serverWhiteItemEdit->text().isEmpty());
}

// Follows the user's typing: the old refusal goes away with each edit, and Add is enabled only
// once the trimmed text parses as a whole address.
void CSettingsDialog::validateAllowedAddress(const QString& text)
{
    const QString t = text.trimmed();
    ui->serverAddressMessageLabel->clear();
    ui->serverAddWhiteListItemButton->setEnabled(!t.isEmpty() && parseAllowedAddress(t).has_value());
}

// Reached from the Add button and from Return or Enter in the edit. The keys do not depend on the
// button being enabled, so the text is checked here again.
void CSettingsDialog::addAllowedAddress()
{
    const QString t = ui->serverWhiteItemEdit->text().trimmed();
    if (t.isEmpty())
        return;
    // Only a whole address goes into the list; a prefix stays in the edit to be finished.
    const auto addr = parseAllowedAddress(t);
    if (!addr) {
        ui->serverAddressMessageLabel->setText(
            Strings::SettingsDialog::tr("\"%1\" is not a whole IPv4 or IPv6 address.",
                                        "Server settings: refused allowed address")
                .arg(t));
        return;
    }
    QTableWidget* list = ui->serverWhiteList;
    const int row = list->rowCount();
    list->insertRow(row);
    // The row shows the parsed address written out again, not the text as typed. applyServerSteps
    // later parses this row text, so it has to stay in a form parseAllowedAddress accepts.
    list->setItem(row, 0, new QTableWidgetItem(IpAdress(*addr).toString()));
    // clear() does not emit textEdited, so validateAllowedAddress does not run and the button and
    // the message are reset by hand.
    ui->serverWhiteItemEdit->clear();
    ui->serverAddWhiteListItemButton->setEnabled(false);
    ui->serverAddressMessageLabel->clear();
}

void CSettingsDialog::removeAllowedAddress()
{
    // currentRow is -1 when no cell is current, and Delete then does nothing.
    const int row = ui->serverWhiteList->currentRow();
    if (row >= 0)
        ui->serverWhiteList->removeRow(row);
}

// Only keeps the new password in the dialog; applyServerSteps hands it on after OK. A cancelled
// prompt returns no value and leaves an earlier pending password as it was.
void CSettingsDialog::changePassword()
{
    const PasswordPrompt& prompt = passwordPromptFor();
    std::optional<QString> password = prompt(this);
    if (!password)
        return;
    newPassword.fill(QChar(0));
    newPassword = *password;
    password->fill(QChar(0));
    // A flag of its own is needed because an empty password is an answer too: an empty newPassword
    // alone would not tell it from no change.
    passwordChanged = true;
}

// The panel depends on both the tab and the page in front, so a change of either has to end up
// here.
void CSettingsDialog::updateSslInfoPanel()
{
    ui->sslInfoPanel->setVisible(ui->tabWidget->currentWidget() == ui->serverTab &&
                                 ui->serverStackedWidget->currentWidget() == ui->serverRemoteAccessPage);
}

// True means that saving may go on. The question comes up only when remote access and the address
// list are both checked, the one case in which an empty list shuts every remote client out.
bool CSettingsDialog::confirmEmptyAllowedList()
{
    if (!dataProxy || !ui->serverRemoteAccessCheckBox->isChecked() || !ui->serverEnableWhiteListCheckBox->isChecked())
        return true;
    // A row counts only if its text parses, the same test applyServerSteps uses to build the list.
    // Rows that would not be saved therefore do not hide an empty list.
    for (int row = 0; row < ui->serverWhiteList->rowCount(); ++row)
        if (const QTableWidgetItem* i = ui->serverWhiteList->item(row, 0); i && parseAllowedAddress(i->text()))
            return true;
    ZVConfirmDialog confirm(this);
    confirm.setObjectName(QStringLiteral("emptyAllowedListConfirmDialog"));
    confirm.setTitle(Strings::SettingsDialog::tr("No allowed address", "Confirmation title"));
    confirm.setText(Strings::SettingsDialog::tr(
        "Access is allowed only from the listed addresses, and the list is empty: every remote "
        "client will be refused. Save anyway?",
        "Confirmation text"));
    return confirm.exec() == QDialog::Accepted;
}

// Needs a non-null dataProxy, which applySettings has checked. The values are only handed to the
// service settings here; the caller sends them afterwards with commitChanges.
void CSettingsDialog::applyServerSteps()
{
    CServiceSettingsData* s = dataProxy->serviceSettings();
    s->setRemoteAccess(ui->serverRemoteAccessCheckBox->isChecked());
    s->setWhiteListState(ui->serverEnableWhiteListCheckBox->isChecked());
    // Pairs each edit with the setter for its port, so that one loop applies the same rule to all
    // three.
    const struct {
        QLineEdit* edit;
        void (CServiceSettingsData::*set)(std::uint16_t);
    } ports[] = {
        {ui->serverDefaultPortEdit, &CServiceSettingsData::setMainPort},
        {ui->serverLowPortEdit, &CServiceSettingsData::setMainLowPort},
        {ui->serverHightPortEdit, &CServiceSettingsData::setMainHighPort},
    };
    // An empty edit leaves its port unchanged. Every beginning of a valid port is itself a valid
    // port (6, 65, 655), so whatever the validator let the user type lies in 1 to 65535 and fits
    // 16 bits.
    for (const auto& p : ports)
        if (!p.edit->text().isEmpty())
            (s->*p.set)(p.edit->text().toUShort(nullptr, 10));
    // The list is built anew from the rows and replaces the old one as a whole, so removed rows
    // need no step of their own. With no rows an empty list is set.
    pd::ctrl_service_settings_t_addrs_list_t list;
    for (int row = 0; row < ui->serverWhiteList->rowCount(); ++row)
        if (const QTableWidgetItem* i = ui->serverWhiteList->item(row, 0))
            if (const auto a = parseAllowedAddress(i->text()))
                *list.add_addrs() = *a;
    s->setAllowedAddresses(list);
    if (passwordChanged) {
        // An empty password is passed on as its digest, any other as text through setPassword.
        // Without passwordChanged neither is called and the service keeps the password it has.
        if (newPassword.isEmpty())
            s->setPasswordDigest(hashRemoteAccessPassword(newPassword));
        else
            s->setPassword(newPassword);
        // The pending password is overwritten and the flag cleared, so applying the dialog again
        // does not set it a second time.
        newPassword.fill(QChar(0));
        newPassword.clear();
        passwordChanged = false;
    }
}

// Called from the dialog's timer and from updateLockButtons, both of which check that the Server
// tab is in front; the page is checked here, so the state is not fetched for labels nobody sees.
void CSettingsDialog::refreshServerInfo()
{
    if (ui->serverStackedWidget->currentWidget() != ui->serverGeneralPage)
        return;
    if (!dataProxy) {
        ui->serverListeningPortLabel->clear();
        ui->serverRemoteAccessStateLabel->clear();
        ui->serverClientsOnlineLabel->clear();
        return;
    }
    const pd::ctrl_service_state_t state = dataProxy->serviceState();
    const auto& l = state.remote_listener();
    // The main listener is closed while remote access is off, and the service then reports
    // no state of it: the labels say so instead of standing blank.
    const bool remoteOn = dataProxy->serviceSettings()->current().remote_access() == 1;
    const QString notAllowed = Strings::SettingsDialog::tr("Not allowed", "Server info: remote access state");
    // A reported port always wins. Without one the label reads "off" when remote access is off and
    // stays blank when it is on, since the listener's state is then simply not known.
    if (l.has_port())
        ui->serverListeningPortLabel->setText(QString::number(l.port()));
    else if (!remoteOn)
        ui->serverListeningPortLabel->setText(
            Strings::SettingsDialog::tr("off", "Server info: no listening port while remote access is off"));
    else
        ui->serverListeningPortLabel->clear();
    if (l.has_type()) {
        // Three things must hold for "Allowed": the reported listener is the main one, it is
        // listening, and the setting is on. A listener still reported as listening after the
        // setting went off shows "Not allowed".
        const bool allowed = l.type() == pd::ctrl_listener_info_t::main_k &&
                             l.state() == pd::ctrl_listener_info_t::state_t::listening_k && remoteOn;
        ui->serverRemoteAccessStateLabel->setText(
            allowed ? Strings::SettingsDialog::tr("Allowed", "Server info: remote access state") : notAllowed);
    } else if (!remoteOn) {
        ui->serverRemoteAccessStateLabel->setText(notAllowed);
    } else {
        ui->serverRemoteAccessStateLabel->clear();
    }
    // A missing count leaves the label blank, which keeps "not reported" apart from a reported 0.
    ui->serverClientsOnlineLabel->setText(
        state.remote_clients().has_count() ? QString::number(state.remote_clients().count()) : QString());
}
