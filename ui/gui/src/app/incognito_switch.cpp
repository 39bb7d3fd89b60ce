/*
 * Switches incognito on and off at the local connection's data proxy. Switching on needs a
 * signed-in connection and, if the service asks for the administrator's password, a granted answer
 * from the settings lock; a failure is told in one reusable note over the owner window. Switching
 * off goes straight to the proxy.
 */
#include "incognito_switch.h"

#include <connection_controller.h>
#include <data_proxy.h>
#include <service_settings_data.h>

#include <controls/confirm_dialog.h>
#include <shell/root_gui_manager.h>
#include <state/settings_lock.h>

#include <libpkt/proto/common/common.pb.h>

#include <QCoreApplication>

CIncognitoSwitch::CIncognitoSwitch(QWidget* owner) : QObject(owner), owner_(owner) {}

void CIncognitoSwitch::switchOn()
{
    CConnectionController* c = CRootGUIManager::instance().localConnection();
    if (!c || !c->dataProxy() || !c->isConnected()) {
        tellProblem(QCoreApplication::translate("Strings::Shared",
                                                "The program is not signed in to this computer's service.",
                                                "Why incognito mode cannot be switched on"));
        return;
    }
    CDataProxy* d = c->dataProxy();
    const bool locked = d->serviceSettings()->current().ask_admin_password() ==
                        zorvane::libpkt::data::ctrl_service_settings_t::enabled_k;
    // The answer may come long after: the local connection is looked up again then.
    const auto on = [] {
        CConnectionController* now = CRootGUIManager::instance().localConnection();
        if (now && now->dataProxy())
            now->dataProxy()->setIncognito(true);
    };
    if (!locked) {
        on();
        return;
    }
    // The answer's lambda keeps a reference to the lock, so one given by setLock() must live until
    // the answer has come.
    CSettingsLock& lock = lock_ ? *lock_ : CSettingsLock::instance();
    lock.requestUnlock(owner_, [this, on, &lock](CSettingsLock::Answer answer) {
        if (answer == CSettingsLock::Answer::Granted) {
            on();
            return;
        }
        // An answer other than Granted leaves incognito as it was; the note appears only if the
        // lock has a problem text to show.
        if (!lock.lastProblem().isEmpty())
            tellProblem(lock.lastProblem());
    });
}

void CIncognitoSwitch::tellProblem(const QString& why)
{
    // Found by its object name, an open note takes the new text instead of being joined by a
    // second one. Closing deletes it, so a later problem builds a fresh note.
    auto* dlg = owner_->findChild<ZVConfirmDialog*>(QStringLiteral("incognitoProblem"));
    if (dlg == nullptr) {
        dlg = new ZVConfirmDialog(owner_);
        dlg->setObjectName(QStringLiteral("incognitoProblem"));
        dlg->setAttribute(Qt::WA_DeleteOnClose);
        dlg->setOkButtonOnly();
        dlg->setTitle(QCoreApplication::translate("Strings::Shared", "Incognito mode is not on",
                                                  "Title of the note that incognito mode could not be switched on"));
    }
    dlg->setText(why);
    dlg->show();
    dlg->raise();
}

void CIncognitoSwitch::switchOff()
{
    // Without a local connection or its proxy this does nothing and shows no note.
    CConnectionController* c = CRootGUIManager::instance().localConnection();
    if (c && c->dataProxy())
        c->dataProxy()->setIncognito(false);
}
