/*
 * Gathers unlock requests into one question to the authority and spreads its answer over everyone
 * who asked. requestUnlock queues the caller in waiting_ and, if nothing is under way, runs the
 * check off the GUI thread; finish then stores the problem text, clears the asking state, runs the
 * queued callbacks and emits answered. withdraw cancels the authority being asked, which after
 * setAuthority may no longer be authority_.
 */
#include "settings_lock.h"

#include <libplatform/authority/authority.h>

#include <link/off_gui_thread.h>

#include <QCoreApplication>

#include <string>
#include <utility>

namespace authority = zorvane::libplatform::authority;

namespace {

CSettingsLock::Answer toAnswer(authority::answer_e a)
{
    switch (a) {
    case authority::answer_e::granted_k:
        return CSettingsLock::Answer::Granted;
    case authority::answer_e::refused_k:
        return CSettingsLock::Answer::Refused;
    case authority::answer_e::cancelled_k:
        return CSettingsLock::Answer::Cancelled;
    case authority::answer_e::failed_k:
        break;
    }
    // failed_k breaks out to here, so a value outside the enumeration also ends as Failed and
    // never as Granted.
    return CSettingsLock::Answer::Failed;
}

}  // namespace

CSettingsLock::CSettingsLock(std::shared_ptr<authority::authority_t> authority, QObject* parent)
    : QObject(parent), authority_(std::move(authority))
{
    // Registered so that an Answer can be carried as the argument of a queued signal.
    qRegisterMetaType<CSettingsLock::Answer>();
}

CSettingsLock::~CSettingsLock() { withdraw(); }

CSettingsLock& CSettingsLock::instance()
{
    static CSettingsLock* lock = [] {
        // This object has no parent and is never deleted, so its destructor's withdraw() does not
        // run; the aboutToQuit connection takes that part.
        auto* l = new CSettingsLock(authority::make_polkit_authority());
        // The pool's tasks are waited for when the application goes.
        QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, l, &CSettingsLock::withdraw);
        return l;
    }();
    return *lock;
}

void CSettingsLock::setAuthority(std::shared_ptr<authority::authority_t> authority)
{
    authority_ = std::move(authority);
}

void CSettingsLock::withdraw()
{
    // asking_ stays true here: it is cleared when the check returns and finish runs, so requests
    // made in between still join this question.
    if (asking_ && asking_authority_)
        asking_authority_->cancel();
}

void CSettingsLock::requestUnlock(QObject* context, std::function<void(Answer)> done)
{
    // Queued before the test of asking_, so a caller who joins a running question is in the list
    // that finish answers.
    waiting_.emplace_back(context, std::move(done));
    if (asking_)
        return;
    asking_ = true;
    if (!authority_) {
        // Here `done` runs before requestUnlock returns. The reason is one of the phrases
        // problemText looks for.
        finish(Answer::Failed, "no system bus");
        return;
    }
    // The task owns the authority it asks: the lock may get another meanwhile.
    asking_authority_ = authority_;
    runOffGuiThread(
        this,
        [auth = authority_] {
            std::string reason;
            const authority::answer_e a = auth->check(actionId, reason);
            return std::make_pair(a, reason);
        },
        [this](const std::pair<authority::answer_e, std::string>& a) { finish(toAnswer(a.first), a.second); });
}

QString CSettingsLock::problemText(Answer answer, const std::string& reason)
{
    // The reason is matched by substring, so these phrases must stay in step with the wording the
    // authority reports; an unmatched reason gets the last text of its case.
    const auto says = [&](const char* words) { return reason.find(words) != std::string::npos; };
    switch (answer) {
    case Answer::Granted:
    case Answer::Cancelled:
        return QString();
    case Answer::Refused:
        if (says("not confirmed"))
            return QCoreApplication::translate(
                "Strings::SettingsDialog",
                "Not unlocked: no password was confirmed. Without a password prompt, start a polkit agent "
                "(lxpolkit, polkit-gnome).",
                "The settings lock: polkit asked for a password that was not given");
        return QCoreApplication::translate("Strings::SettingsDialog",
                                           "Not unlocked: your account may not change these settings. Ask an "
                                           "administrator.",
                                           "The settings lock: polkit refused the user");
    case Answer::Failed:
        break;
    }
    if (says("no system bus"))
        return QCoreApplication::translate("Strings::SettingsDialog",
                                           "Cannot unlock: the system bus is not running. Start dbus, then try again.",
                                           "The settings lock: no D-Bus system bus");
    if (says("not registered") || says("No such action") || says("does not exist"))
        return QCoreApplication::translate("Strings::SettingsDialog",
                                           "Cannot unlock: polkit does not know Zorvane's action. Put "
                                           "org.zorvane.settings.policy in /usr/share/polkit-1/actions.",
                                           "The settings lock: the polkit action file is missing");
    return QCoreApplication::translate("Strings::SettingsDialog",
                                       "Cannot unlock: polkit is not running. Install the package polkitd, then "
                                       "try again.",
                                       "The settings lock: polkit is not on the system bus");
}

void CSettingsLock::finish(Answer answer, const std::string& reason)
{
    lastProblem_ = problemText(answer, reason);
    asking_ = false;
    asking_authority_.reset();
    // The list is moved out and asking_ cleared before any callback runs: a callback that calls
    // requestUnlock again then starts a new question instead of growing the vector being walked.
    auto waiting = std::move(waiting_);
    waiting_.clear();
    for (auto& [context, done] : waiting)
        if (context)
            done(answer);
    emit answered(answer);
}

void CSettingsLock::whenUnlocked(bool locked, QObject* context, std::function<void()> action)
{
    if (!locked) {
        action();
        return;
    }
    requestUnlock(context, [action = std::move(action)](Answer answer) {
        if (answer == Answer::Granted)
            action();
    });
}
