#include "unlock_button.h"

#include "settings_strings.h"

#include <shell/frame_helpers.h>

#include <QEvent>

using Texts = Strings::SettingsDialog;

ZVUnlockButton::ZVUnlockButton(QWidget* parent) : QPushButton(parent)
{
    setFlat(true);
    setText(Texts::tr("Unlock", "Settings lock button: unlocks the protected options"));
    QObject::connect(this, &QPushButton::released, this, &ZVUnlockButton::toggleLock);
}

void ZVUnlockButton::setLocked(bool on)
{
    if (on != locked_)
        change(on);
    remembered_ = on;
}

void ZVUnlockButton::toggleLock()
{
    if (!locked_) {
        change(true);
        return;
    }
    if (launchSettingsUnlockHelper() && locked_)
        change(false);
}

bool ZVUnlockButton::event(QEvent* e)
{
    if (e->type() == QEvent::HideToParent) {
        remembered_ = locked_;
        if (locked_)
            change(false);
    } else if (e->type() == QEvent::ShowToParent && remembered_ != locked_) {
        change(remembered_);
    }
    return QPushButton::event(e);
}

void ZVUnlockButton::change(bool on)
{
    locked_ = on;
    setText(on ? Texts::tr("Unlock", "Settings lock button: unlocks the protected options")
               : Texts::tr("Lock", "Settings lock button: locks the protected options again"));
    emit lockChanged(on);
    if (on)
        emit locked();
    else
        emit unlocked();
}
