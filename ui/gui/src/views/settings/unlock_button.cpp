/*
 * Turns clicks, setLocked calls and parent-driven hide and show events into lock changes, which
 * all go through changeState. Locking takes effect at once, while a click to unlock waits for the
 * Granted answer passed to the requestUnlock callback. Hiding and showing bypass that question and
 * carry the state over in remembered_.
 */
#include "unlock_button.h"

#include "settings_strings.h"

#include <shell/style_sheets.h>
#include <state/settings_lock.h>

#include <QEvent>

namespace {

const QString& lockedStyle()
{
    // Built on first use, then shared by all buttons.
    static const QString sheet = appStyleSheet("unlock_button.locked");
    return sheet;
}

const QString& unlockedStyle()
{
    static const QString sheet = appStyleSheet("unlock_button.unlocked");
    return sheet;
}

}  // namespace

ZVUnlockButton::ZVUnlockButton(QWidget* parent) : QPushButton(parent)
{
    // Must precede updateText, which derives its text room from the maximum width set here.
    setFixedSize(59, 20);
    setFlat(true);
    updateStyle();
    updateText();
    connect(this, &QPushButton::released, this, &ZVUnlockButton::toggleLock);
}

void ZVUnlockButton::setLocked(bool value)
{
    if (value != locked_)
        changeState(value);
    // Overwrites the state saved on hiding, so the next show keeps this value.
    remembered_ = value;
}

void ZVUnlockButton::toggleLock()
{
    if (!locked_) {
        changeState(true);
        return;
    }
    CSettingsLock* lock = lock_ ? lock_ : &CSettingsLock::instance();
    // A refusal or no authority at all leave the button locked and say why; a dismissed
    // question says nothing.
    lock->requestUnlock(this, [this, lock](CSettingsLock::Answer answer) {
        if (answer == CSettingsLock::Answer::Granted) {
            // Hiding may have unlocked the button before the answer arrives; the signals are then
            // not repeated.
            if (locked_)
                changeState(false);
            return;
        }
        const QString problem = lock->lastProblem();
        if (!problem.isEmpty())
            emit unlockFailed(problem);
    });
}

bool ZVUnlockButton::event(QEvent* e)
{
    if (e->type() == QEvent::HideToParent) {
        // Saved before changeState clears locked_.
        remembered_ = locked_;
        if (locked_)
            changeState(false);
    } else if (e->type() == QEvent::ShowToParent) {
        if (remembered_ != locked_)
            changeState(remembered_);
    }
    return QPushButton::event(e);
}

void ZVUnlockButton::changeState(bool value)
{
    // Set before the signals, so slots calling isLocked see the new state.
    locked_ = value;
    updateStyle();
    updateText();
    emit lockChanged(locked_);
    if (locked_)
        emit locked();
    else
        emit unlocked();
}

void ZVUnlockButton::updateStyle() { setStyleSheet(locked_ ? lockedStyle() : unlockedStyle()); }

void ZVUnlockButton::updateText()
{
    const QString text = locked_ ? Strings::SettingsDialog::tr("Unlock", "Unlock button of the protected settings")
                                 : Strings::SettingsDialog::tr("Lock", "Lock button of the protected settings");
    // With the fixed width of 59 this leaves 35 pixels.
    const int room = maximumWidth() - 24;
    const QFontMetrics fm = fontMetrics();
    if (fm.horizontalAdvance(text) > room) {
        setText(fm.elidedText(text, Qt::ElideRight, room));
        setToolTip(text);
    } else {
        setText(text);
        // Clears the tooltip left by an earlier elided label.
        setToolTip(QString());
    }
}
