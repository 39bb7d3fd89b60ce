// The Client tab: this program's options, the service's idle and lock options, the
// history clearing, and the remote server list.
#include "settings_dialog.h"

#include "settings_strings.h"
#include "ui_settings_dialog.h"

#include <controls/confirm_dialog.h>
#include <controls/grid_delegates.h>
#include <model/data_proxy.h>
#include <model/service_settings_data.h>
#include <settings/local_settings.h>
#include <shell/language_info.h>
#include <shell/skin_info.h>

#include <libcore/time/clock.h>
#include <libpkt/proto/common/common.pb.h>

#include <QHeaderView>
#include <QRegExpValidator>
#include <QShortcut>
#include <QStyle>

#include <algorithm>

namespace gs = ZV::Gui::Settings;

namespace {
// Accepts 1 to 65535 without leading zeros, one alternative per length or leading digits: 65535
// fits the last one, 65536 fits none.
const char* const portPattern =
    "([1-9]|[1-9]\\d|[1-9]\\d\\d|[1-9]\\d\\d\\d|[1-5]\\d\\d\\d\\d|6[0-4]\\d\\d\\d|65[0-4]\\d\\d|655[0-2]\\d|6553[0-5])";

// Groups of four hex digits, two groups a line in a narrow label.
QString fingerprintText(const std::string& hex)
{
    QString out;
    const QString h = QString::fromStdString(hex).toUpper();
    for (int i = 0; i < h.size(); i += 4) {
        // A separator goes before every group but the first; i counts digits, so a line ends after
        // 32 of them. A SHA-256 value of 64 digits gives two lines of eight groups.
        if (i)
            out += (i % 32 == 0) ? QChar('\n') : QChar(' ');
        out += h.mid(i, 4);
    }
    return out;
}
}  // namespace

// Fills the page from two sources: service options from dataProxy, this program's own from store,
// each with a fallback when its pointer is null. Meant to run once per dialog, because each run
// makes the signal connections again and a second one would make a single press of the clear
// button ask twice.
void CSettingsDialog::loadGeneralPage()
{
    if (dataProxy) {
        const auto s = dataProxy->serviceSettings()->current();
        ui->clientStartIdleCheckBox->setChecked(s.idle_state() != 0);
        // Seconds in the settings, whole minutes in the edit: 900 shows as 15.
        ui->clientIdleIntervalEdit->setText(QString::number(s.idle_timeout() / 60));
        ui->clientAskAdminPassCheckBox->setChecked(s.ask_admin_password() != 0);
    } else {
        ui->clientStartIdleCheckBox->setChecked(false);
        ui->clientIdleIntervalEdit->clear();
        for (QWidget* w :
             {static_cast<QWidget*>(ui->clientStartIdleCheckBox), static_cast<QWidget*>(ui->clientIdleIntervalEdit),
              static_cast<QWidget*>(ui->clientIdleIntervalLabel), static_cast<QWidget*>(ui->clientClearHistoryLabel),
              static_cast<QWidget*>(ui->clientClearHistoryCombo), static_cast<QWidget*>(ui->clientClearHistoryButton),
              static_cast<QWidget*>(ui->clientAskAdminPassCheckBox), static_cast<QWidget*>(ui->clientUnlockButton)})
            w->hide();
        ui->clientLockWidget->hide();
    }
    const gs::GuiSettings gui = store ? store->guiSettings() : gs::GuiSettings();
    ui->clientRunOnStartupCheckBox->setChecked(gui.run_on_startup());
    ui->clientTrayPopupsCheckBox->setChecked(gui.tray_notifications());

    CLanguageInfo& languages = CLanguageInfo::instance();
    ui->clientLanguageCombo->clear();
    for (int i = 0; i < CLanguageInfo::languageCount; ++i) {
        ui->clientLanguageCombo->addItem(languages.languageName(i), i);
        // Untranslated languages are disabled, not skipped, so that a row number stays equal to
        // the language number used below.
        if (!languages.hasTranslation(i))
            ui->clientLanguageCombo->disableItem(i);
    }
    const QString code = store ? store->language() : QString();
    ui->clientLanguageCombo->setCurrentIndex(code.isEmpty() ? 0 : std::max(0, languages.indexOfLanguageCode(code)));

    ui->clientSkinCombo->clear();
    const int width = ui->clientSkinCombo->maximumWidth() - 35;
    for (int j = 0; j < CSkinInfo::skinCount; ++j) {
        const QString name = CSkinInfo::skinName(unsigned(j));
        ui->clientSkinCombo->addItem(ui->clientSkinCombo->fontMetrics().elidedText(name, Qt::ElideRight, width), j);
        ui->clientSkinCombo->setItemData(j, name, Qt::ToolTipRole);
    }
    ui->clientSkinCombo->setCurrentIndex(std::clamp(int(gui.skin()), 0, CSkinInfo::skinCount - 1));
    // The signal is connected only below, so filling the combo does not fire it and the first
    // tooltip has to be set by hand.
    onSkinIndexChanged(ui->clientSkinCombo->currentIndex());
    QObject::connect(ui->clientSkinCombo, qOverload<int>(&QComboBox::currentIndexChanged), this,
                     &CSettingsDialog::onSkinIndexChanged);

    // A missing viewer setting counts as fully opaque, and values below 0.2 are raised to it. The
    // slider is set on a scale of 255: 0.5 gives 127, 0.2 gives 51.
    const double opacity = std::clamp(gui.has_mini_viewer() ? gui.mini_viewer().opacity() : 1.0, 0.2, 1.0);
    ui->clientMVTransparencySlider->setValue(int(opacity * 255));

    ui->clientClearHistoryCombo->clear();
    // Item data is the number of seconds to keep, which clearHistory subtracts from the present
    // time; 604800 is seven days of 86400.
    ui->clientClearHistoryCombo->addItem(Strings::SettingsDialog::tr("All ", "History period to keep: nothing"), 0u);
    ui->clientClearHistoryCombo->addItem(Strings::SettingsDialog::tr("Keep last week", "History period to keep"),
                                         604800u);
    ui->clientClearHistoryCombo->addItem(Strings::SettingsDialog::tr("Keep last day", "History period to keep"),
                                         86400u);
    ui->clientClearHistoryCombo->setCurrentIndex(0);
    QObject::connect(ui->clientClearHistoryButton, &QPushButton::pressed, this, &CSettingsDialog::clearHistory);

    // Up to two digits, none included: an empty edit is acceptable, so editingFinished still fires
    // and the handler can put the default back.
    ui->clientIdleIntervalEdit->setValidator(new QRegExpValidator(QRegExp(QStringLiteral("[0-9]{,2}")), this));
    QObject::connect(ui->clientIdleIntervalEdit, &QLineEdit::editingFinished, this,
                     &CSettingsDialog::onIdleIntervalEditingFinished);
}

void CSettingsDialog::onIdleIntervalEditingFinished()
{
    if (ui->clientIdleIntervalEdit->text().isEmpty() && dataProxy)
        ui->clientIdleIntervalEdit->setText(
            QString::number(dataProxy->serviceSettings()->defaults().idle_timeout() / 60));
}

void CSettingsDialog::onSkinIndexChanged(int index)
{
    ui->clientSkinCombo->setToolTip(index >= 0 ? CSkinInfo::skinName(unsigned(index)) : QString());
}

void CSettingsDialog::clearHistory()
{
    if (!dataProxy)
        return;
    const std::int64_t keep = std::int64_t(ui->clientClearHistoryCombo->currentData().toUInt());
    ZVConfirmDialog confirm(this);
    confirm.setObjectName(QStringLiteral("clearHistoryConfirmDialog"));
    static const QPixmap picture(QStringLiteral(":/Shared/history.png"));
    confirm.setPixmap(picture);
    confirm.setTitle(Strings::SettingsDialog::tr("Clear history", "Confirmation title"));
    confirm.setText(Strings::SettingsDialog::tr(
        "Are you sure you want to permanently clear your history for the selected time period?", "Confirmation text"));
    // exec runs its own event loop, during which dataProxy may have been cleared, so it is tested
    // again before use.
    if (confirm.exec() != QDialog::Accepted || !dataProxy)
        return;
    // The argument is a cut-off time, not a length: at 1000000 with one day kept it is 913600, and
    // with 0 it is the present moment.
    dataProxy->clearServerData(zorvane::libcore::clock::wall_seconds() - keep);
}

void CSettingsDialog::setupRemoteServerPage()
{
    ui->clientRemoteServerDisableWidget->raise();
    QTableView* view = ui->clientRemoteServersView;
    view->setModel(&serversModel);
    view->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
    view->horizontalHeader()->hide();
    view->verticalHeader()->hide();
    view->setFrameShape(QFrame::NoFrame);
    view->setShowGrid(false);
    view->setAlternatingRowColors(true);
    view->setSelectionMode(QAbstractItemView::SingleSelection);
    view->setSelectionBehavior(QAbstractItemView::SelectRows);
    view->setMouseTracking(true);
    auto* delegate =
        new CCustomSpacingItemDelegate(view, CSkinInfo::instance().color(118), CSkinInfo::instance().color(117), 0);
    delegate->leftSpacing = 9;
    delegate->iconSpacing = 6;
    delegate->setCloseButtonVisible(true);
    view->setItemDelegate(delegate);
    QObject::connect(delegate, &CCustomSpacingItemDelegate::closePressed, this,
                     [this](const QModelIndex& index) { removeServerAt(index.row()); });

    QObject::connect(ui->clientAddNewServerButton, &QPushButton::clicked, this, &CSettingsDialog::addNewServer);
    // Must come after setModel, which gives the view a new selection model; a connection made
    // earlier would not follow the new one.
    QObject::connect(view->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
                     &CSettingsDialog::onServerRowChanged);
    // The model resets on add and remove, which replaces nothing of the selection model
    // but clears its current index.
    auto* del = new QShortcut(QKeySequence::Delete, ui->clientRemoteServerPage);
    del->setContext(Qt::WidgetWithChildrenShortcut);
    QObject::connect(del, &QShortcut::activated, this, &CSettingsDialog::removeCurrentServer);
    QObject::connect(ui->clientRemoteServerNameEdit, &QLineEdit::textEdited, this,
                     &CSettingsDialog::onServerNameEdited);
    QObject::connect(ui->clientRemoteServerAddrEdit, &QLineEdit::textChanged, this,
                     &CSettingsDialog::onServerAddressChanged);
    QObject::connect(ui->clientRemoteServerPassEdit, &QLineEdit::textChanged, this,
                     &CSettingsDialog::onServerPasswordChanged);
    QObject::connect(ui->clientRemoteServerEnabled, &QCheckBox::toggled, this,
                     &CSettingsDialog::onServerEnabledToggled);
    QObject::connect(ui->clientRemoteServerForgetCertButton, &QPushButton::clicked, this,
                     &CSettingsDialog::forgetServerCertificate);
    // A bare host such as nas is only intermediate for this pattern, yet textChanged still reports
    // it, so onServerAddressChanged has to cope with half-typed text.
    ui->clientRemoteServerAddrEdit->setValidator(
        new QRegExpValidator(QRegExp(QStringLiteral("([0-9A-Za-z.-]{,64}:)") + portPattern), this));

    ui->clientAddNewServerButton->setEnabled(true);
    ui->clientRemoteServerNameEdit->clear();
    ui->clientRemoteServerAddrEdit->clear();
    ui->clientRemoteServerPassEdit->clear();
    ui->clientRemoteServerEnabled->setChecked(false);
    ui->clientRemoteServerDisableWidget->show();
    // Start from the empty state; selecting the first row then runs onServerRowChanged, connected
    // above, which fills the fields.
    showRemoteServer(nullptr);
    if (serversModel.rowCount() > 0)
        view->setCurrentIndex(serversModel.index(0, 0));
}

int CSettingsDialog::currentServerRow() const
{
    const QModelIndex i = ui->clientRemoteServersView->currentIndex();
    return i.isValid() ? i.row() : -1;
}

void CSettingsDialog::onServerRowChanged(const QModelIndex& current, const QModelIndex&)
{
    showRemoteServer(current.isValid() ? serversModel.serverAt(current.row()) : nullptr);
}

// Shows a server in the fields, or empties and covers them for null. newRow is true when the
// selection moved; the edit handlers pass false so that the address and password being typed are
// not replaced under the cursor. The server has to be the one of the current row, because the
// certificate text is looked up by currentServerRow().
void CSettingsDialog::showRemoteServer(const gs::RemoteServer* server, bool newRow)
{
    ui->clientAddNewServerButton->setEnabled(true);
    if (server) {
        // Several setters below fire the same signals as typing. Under this flag the password and
        // enabled handlers return at once, so clearing the password edit for display does not wipe
        // the stored entry, and the address handler does not call back into this method.
        loading = true;
        ui->clientRemoteServerNameEdit->setEnabled(true);
        ui->clientRemoteServerAddrEdit->setEnabled(true);
        ui->clientRemoteServerPassEdit->setEnabled(true);
        ui->clientRemoteServerNameEdit->setText(QString::fromStdString(server->name()));
        QString addr = QString::fromStdString(server->host());
        if (!server->default_port() && server->has_port())
            addr = QStringLiteral("%1:%2").arg(addr).arg(server->port());
        if (newRow)
            ui->clientRemoteServerAddrEdit->setText(addr);
        if (!hasSignInSecret(*server)) {
            if (newRow)
                ui->clientRemoteServerPassEdit->clear();
            ui->clientRemoteServerPassEdit->setPlaceholderText(QString());
        } else {
            const QChar mask(ui->clientRemoteServerPassEdit->style()->styleHint(QStyle::SH_LineEdit_PasswordCharacter));
            // Eight mask characters, whatever the real length, hint that a secret is stored; the
            // edit itself stays empty, so the secret is not put into it.
            ui->clientRemoteServerPassEdit->setPlaceholderText(QString(8, mask));
            if (newRow)
                ui->clientRemoteServerPassEdit->clear();
        }
        // The box can be ticked only with both an address and a secret. Unticking it here leaves
        // the stored flag alone, since onServerEnabledToggled ignores changes while loading, so
        // the tick returns once the missing part is back.
        const bool mayEnable = !ui->clientRemoteServerAddrEdit->text().trimmed().isEmpty() && hasSignInSecret(*server);
        ui->clientRemoteServerEnabled->setEnabled(mayEnable);
        ui->clientRemoteServerEnabled->setChecked(server->enabled() && mayEnable);
        const int row = currentServerRow();
        const bool pinned = server->has_cert_sha256() && !server->cert_sha256().empty();
        ui->clientRemoteServerCertLabel->setText(
            pinned ? fingerprintText(server->cert_sha256())
                   : (serversModel.certificateForgotten(row)
                          ? Strings::SettingsDialog::tr("Forgotten at OK: the next sign-in asks again.",
                                                        "Remote server certificate")
                          : Strings::SettingsDialog::tr("None yet: learnt at the first sign-in.",
                                                        "Remote server certificate")));
        ui->clientRemoteServerForgetCertButton->setEnabled(pinned);
        loading = false;
    } else {
        ui->clientRemoteServerNameEdit->clear();
        ui->clientRemoteServerAddrEdit->clear();
        ui->clientRemoteServerPassEdit->clear();
        ui->clientRemoteServerEnabled->setChecked(false);
        ui->clientRemoteServerCertLabel->clear();
        ui->clientRemoteServerForgetCertButton->setEnabled(false);
    }
    ui->clientRemoteServerDisableWidget->setVisible(server == nullptr);
}

void CSettingsDialog::addNewServer()
{
    const int rows = serversModel.appendServer();
    ui->clientRemoteServersView->setCurrentIndex(serversModel.index(rows - 1, 0));
}

void CSettingsDialog::removeCurrentServer() { removeServerAt(currentServerRow()); }

void CSettingsDialog::removeServerAt(int row)
{
    if (row < 0 || row >= serversModel.rowCount())
        return;
    serversModel.removeServerRow(row);
    const int rows = serversModel.rowCount();
    // The cleared index gives no signal when the model resets, so with no rows left the fields
    // have to be emptied directly.
    if (rows == 0) {
        showRemoteServer(nullptr);
        return;
    }
    // Selects the row that moved up into the gap, or the new last one: removing row 2 of rows 0 to
    // 2 selects row 1.
    ui->clientRemoteServersView->setCurrentIndex(serversModel.index(std::min(row, rows - 1), 0));
}

void CSettingsDialog::onServerNameEdited(const QString& text)
{
    // Only the changed field is set, so the merge has nothing else to carry over. The edit is not
    // refreshed, so a space typed after the first word stays there though the stored name is
    // trimmed.
    gs::RemoteServer partial;
    partial.set_name(text.trimmed().toStdString());
    serversModel.mergeIntoRow(currentServerRow(), partial);
}

// Splits the text into host and port: nas:7000 gives host nas and port 7000, nas or nas: gives the
// default port, and text with two or more colons gives an empty host. Runs while a row is loading
// too, where it writes back to the row just made current.
void CSettingsDialog::onServerAddressChanged()
{
    const QString t = ui->clientRemoteServerAddrEdit->text().trimmed();
    gs::RemoteServer partial;
    // Set outright, so that an emptied edit travels as an empty host and not as an unset field.
    partial.set_host("");
    partial.set_default_port(true);
    const QStringList parts = t.split(QLatin1Char(':'));
    if (parts.size() == 2) {
        bool ok = false;
        const ushort port = parts[1].toUShort(&ok, 10);
        if (ok) {
            partial.set_default_port(false);
            partial.set_port(port);
        }
    }
    if (parts.size() <= 2 && !parts[0].trimmed().isEmpty())
        partial.set_host(parts[0].trimmed().toStdString());
    const int row = currentServerRow();
    serversModel.mergeIntoRow(row, partial);
    // Refreshes the enabled box, which depends on the address; while loading, showRemoteServer is
    // already running and would be entered again.
    if (const gs::RemoteServer* s = serversModel.serverAt(row); s && !loading)
        showRemoteServer(s, false);
}

void CSettingsDialog::onServerPasswordChanged(const QString& text)
{
    if (loading)
        return;
    const QString t = text.trimmed();
    gs::RemoteServer partial;
    // Kept as typed, in memory only, until a sign-in gives the server's own key.
    partial.set_entered_password(t.toStdString());
    const int row = currentServerRow();
    serversModel.mergeIntoRow(row, partial);
    showRemoteServer(serversModel.serverAt(row), false);
}

void CSettingsDialog::onServerEnabledToggled(bool checked)
{
    if (loading)
        return;
    gs::RemoteServer partial;
    partial.set_enabled(checked);
    serversModel.mergeIntoRow(currentServerRow(), partial);
}

void CSettingsDialog::forgetServerCertificate()
{
    const int row = currentServerRow();
    // The row is changed before serverAt reads it, so the label and button are drawn from the new
    // state.
    serversModel.forgetCertificate(row);
    showRemoteServer(serversModel.serverAt(row), false);
}
