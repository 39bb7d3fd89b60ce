#include "settings_lock.h"

#include <libplatform/authority/authority.h>

#include <link/off_gui_thread.h>

#include <QCoreApplication>

#include <string>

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
    return CSettingsLock::Answer::Failed;
}

}  // namespace

CSettingsLock::CSettingsLock(std::shared_ptr<authority::authority_t> authority, QObject* parent)
    : QObject(parent), authority_(std::move(authority))
{
    qRegisterMetaType<CSettingsLock::Answer>();
}

CSettingsLock::~CSettingsLock()
{
    withdraw();
}

CSettingsLock& CSettingsLock::instance()
{
    static CSettingsLock* lock = [] {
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
    if (asking_ && asking_authority_)
        asking_authority_->cancel();
}

void CSettingsLock::requestUnlock(QObject* context, std::function<void(Answer)> done)
{
    waiting_.emplace_back(context, std::move(done));
    if (asking_)
        return;
    asking_ = true;
    if (!authority_) {
        finish(Answer::Failed);
        return;
    }
    // The task owns the authority it asks: the lock may get another meanwhile.
    asking_authority_ = authority_;
    runOffGuiThread(
        this,
        [auth = authority_] {
            std::string reason;
            // The reason stays here: the answer is all the interface shows.
            return auth->check(actionId, reason);
        },
        [this](authority::answer_e a) { finish(toAnswer(a)); });
}

void CSettingsLock::finish(Answer answer)
{
    asking_ = false;
    asking_authority_.reset();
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
