#pragma once
// Lock button of the protected settings, until the authorised lock lands: it locks at
// once and unlocks only when the unlock helper could be started. Hidden, it unlocks;
// shown again, it returns to the state it had.
#include <QPushButton>

class ZVUnlockButton : public QPushButton {
    Q_OBJECT
public:
    explicit ZVUnlockButton(QWidget* parent = nullptr);

    bool isLocked() const { return locked_; }
    void setLocked(bool on);

signals:
    void lockChanged(bool locked);
    void locked();
    void unlocked();

public slots:
    void toggleLock();

protected:
    bool event(QEvent* e) override;

private:
    void change(bool on);

    bool locked_ = true;
    bool remembered_ = true;
};
