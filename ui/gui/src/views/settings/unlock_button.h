#pragma once
// The lock of a protected area of the settings dialog. While locked its owner covers the
// options behind it; a click asks the settings lock (polkit) and unlocks once the user is
// granted, a second click locks again. A hidden button never keeps its options locked:
// hiding unlocks it and showing it again restores the lock it had.
#include <QPushButton>

class CSettingsLock;

class ZVUnlockButton : public QPushButton {
    Q_OBJECT
public:
    explicit ZVUnlockButton(QWidget* parent = nullptr);

    bool isLocked() const { return locked_; }
    void setLocked(bool value);
    // The action a click performs, elided to the maximum width less the lock picture.
    void updateText();

    // The lock asked on unlocking; the program's own unless set (tests).
    void setSettingsLock(CSettingsLock* lock) { lock_ = lock; }

signals:
    void lockChanged(bool locked);
    void locked();
    void unlocked();
    // The lock could not be opened: why, and what to do, in one line.
    void unlockFailed(const QString& problem);

public slots:
    void toggleLock();

protected:
    bool event(QEvent* e) override;

private:
    void changeState(bool value);
    void updateStyle();

    bool locked_ = true;
    bool remembered_ = true;
    CSettingsLock* lock_ = nullptr;
};
