/*
 * Asks the user whether to trust a remote server's unknown certificate. The constructor listens
 * for remote connections as the root manager announces them, follow() waits for their
 * certificateUnknown signal, and ask() shows the fingerprint in a dialog. Accepting the dialog
 * calls acceptCertificate() on that same connection; rejecting it calls nothing here.
 */
#include "certificate_prompt.h"

#include <connection_controller.h>

#include <controls/confirm_dialog.h>
#include <shell/root_gui_manager.h>

#include <QCoreApplication>

CCertificatePrompter::CCertificatePrompter(QWidget* owner) : QObject(owner), owner_(owner)
{
    QObject::connect(&CRootGUIManager::instance(), &CRootGUIManager::remoteConnectionAdded, this,
                     &CCertificatePrompter::follow);
}

void CCertificatePrompter::follow(CConnectionController* c)
{
    auto* remote = qobject_cast<CRemoteConnectionController*>(c);
    if (!remote)
        return;
    QPointer<CRemoteConnectionController> guard(remote);
    QObject::connect(remote, &CConnectionController::certificateUnknown, this, [this, guard](const QString& fp) {
        if (guard)
            ask(guard, fp);
    });
}

void CCertificatePrompter::ask(CConnectionController* c, const QString& fingerprint)
{
    // A request that comes while a dialog is up is dropped, not queued. WA_DeleteOnClose deletes
    // the closed dialog, which sets the QPointer back to null and lets the next request through.
    if (prompt_)
        return;
    auto* dlg = new ZVConfirmDialog(owner_);
    dlg->setObjectName(QStringLiteral("certificatePrompt"));
    dlg->setAttribute(Qt::WA_DeleteOnClose);
    dlg->setYesNoButtons();
    dlg->setTitle(
        QCoreApplication::translate("Strings::Shared", "Trust this server's certificate?",
                                    "Title of the question shown at the first connection to a remote server"));
    // The whole fingerprint must be readable: two lines of 32 hex digits.
    QString hex = fingerprint;
    // With the colons left in, the first 32 characters would hold just 11 byte pairs instead of
    // 16.
    hex.remove(QLatin1Char(':'));
    dlg->setText(QCoreApplication::translate("Strings::Shared", "%1, SHA-256 fingerprint:\n%2",
                                             "Question at the first connection to a remote server; %1 its name, %2 "
                                             "the certificate's fingerprint")
                     .arg(c->connectionName().isEmpty() ? QStringLiteral("The server") : c->connectionName(),
                          hex.left(32) + QLatin1Char('\n') + hex.mid(32)));
    // open() returns at once, so the connection may be gone by the time the user answers;
    // accepting then does nothing.
    QPointer<CRemoteConnectionController> guard(qobject_cast<CRemoteConnectionController*>(c));
    QObject::connect(dlg, &QDialog::accepted, this, [guard] {
        if (guard)
            guard->acceptCertificate();
    });
    prompt_ = dlg;
    dlg->open();
}
