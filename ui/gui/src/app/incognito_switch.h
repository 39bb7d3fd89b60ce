#pragma once
// Incognito on and off for this computer's service, from the tray or the system menu: on
// asks the settings lock first when the service wants the administrator's password, and
// says why in a small note when it cannot go on.
#include <QObject>

class CSettingsLock;
class QWidget;

class CIncognitoSwitch : public QObject {
    Q_OBJECT
public:
    // The lock's question and the note are dialogs of `owner` (the frame).
    explicit CIncognitoSwitch(QWidget* owner);

    // The lock asked before incognito goes on; the program's own unless set (tests).
    void setLock(CSettingsLock* lock) { lock_ = lock; }

    void switchOn();
    void switchOff();

private:
    void tellProblem(const QString& why);

    QWidget* owner_;
    CSettingsLock* lock_ = nullptr;
};
