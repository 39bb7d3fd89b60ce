#pragma once
// The lock of the protected settings (the settings dialog's locked areas, incognito while
// the administrator request is on). Unlocking asks the system's authority (polkit) whether
// the user may change them, for this process and the program's own action; polkit may ask
// the user to confirm or to type a password. The question runs off the GUI thread and its
// answer comes back on the thread that made the lock.
//
// The lock guards the program's interface only: the service decides what a signed-in
// client may change.
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace zorvane::libplatform::authority {
class authority_t;
}

class CSettingsLock : public QObject {
    Q_OBJECT
public:
    // The polkit action installed with the program.
    static constexpr const char* actionId = "org.zorvane.settings.unlock";

    enum class Answer { Granted, Refused, Cancelled, Failed };
    Q_ENUM(Answer)

    explicit CSettingsLock(std::shared_ptr<zorvane::libplatform::authority::authority_t> authority,
                           QObject* parent = nullptr);
    ~CSettingsLock() override;

    // The program's lock, asking polkit over the system bus; made on first use, on the GUI
    // thread.
    static CSettingsLock& instance();

    // Another authority for the questions asked from now on (tests: a scripted one).
    void setAuthority(std::shared_ptr<zorvane::libplatform::authority::authority_t> authority);

    bool isAsking() const { return asking_; }

    // What the last answer means for the user, in one line with what to do about it;
    // empty when it was granted or the user dismissed the question.
    QString lastProblem() const { return lastProblem_; }
    // The line for an answer and the authority's reason.
    static QString problemText(Answer answer, const std::string& reason);

    // Asks for the unlock; `done` runs with the answer on this object's thread, unless
    // `context` is gone by then. A request made while one is under way shares its answer,
    // so two clicks raise one question.
    void requestUnlock(QObject* context, std::function<void(Answer)> done);

    // Runs `action` at once when `locked` is false, else once the unlock is granted (never
    // on a refusal, a dismissed question or a failure); nothing when `context` is gone.
    void whenUnlocked(bool locked, QObject* context, std::function<void()> action);

public slots:
    // Withdraws the question under way, which then answers Cancelled: a program that quits
    // does not wait for the user's answer.
    void withdraw();

signals:
    void answered(CSettingsLock::Answer answer);

private:
    void finish(Answer answer, const std::string& reason = {});

    std::shared_ptr<zorvane::libplatform::authority::authority_t> authority_;
    std::shared_ptr<zorvane::libplatform::authority::authority_t> asking_authority_;
    std::vector<std::pair<QPointer<QObject>, std::function<void(Answer)>>> waiting_;
    bool asking_ = false;
    QString lastProblem_;
};
