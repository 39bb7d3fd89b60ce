#pragma once
// The question at the first sign-in to a remote server with no pinned certificate: the user
// compares the fingerprint, as with ssh; nothing is sent until it is accepted.
#include <QObject>
#include <QPointer>

class CConnectionController;
class ZVConfirmDialog;
class QWidget;

class CCertificatePrompter : public QObject {
    Q_OBJECT
public:
    // The questions are dialogs of `owner` (the frame).
    explicit CCertificatePrompter(QWidget* owner);

    // The question shown now (null when none).
    ZVConfirmDialog* current() const { return prompt_; }

private:
    void follow(CConnectionController* c);
    void ask(CConnectionController* c, const QString& fingerprint);

    QWidget* owner_;
    QPointer<ZVConfirmDialog> prompt_;
};
