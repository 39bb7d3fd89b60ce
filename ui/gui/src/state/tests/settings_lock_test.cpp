// The settings lock with a scripted authority: each answer reaches the requester on the
// GUI thread, two requests under way share one question, a requester gone hears nothing;
// the action asked for is the one the installed polkit file declares.
#include <state/settings_lock.h>

#include <libplatform/authority/fake/fake_authority.h>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QSignalSpy>
#include <QThread>
#include <QXmlStreamReader>

#include <chrono>
#include <memory>
#include <vector>

namespace authority = zorvane::libplatform::authority;
using Answer = CSettingsLock::Answer;

namespace {

// One lock and one fake serve all four cases in turn, so the test also shows that a lock is usable
// again after each answer, a failed one included.
TEST(SettingsLock, EachAnswerReachesTheRequesterOnTheGuiThread)
{
    struct Case {
        const char* name;
        authority::answer_e scripted;
        Answer expected;
    };
    const Case cases[] = {
        {"granted", authority::answer_e::granted_k, Answer::Granted},
        {"refused", authority::answer_e::refused_k, Answer::Refused},
        {"cancelled", authority::answer_e::cancelled_k, Answer::Cancelled},
        {"failed", authority::answer_e::failed_k, Answer::Failed},
    };
    auto fake = std::make_shared<authority::fake_authority_t>();
    CSettingsLock lock(fake);
    QObject requester;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fake->push(c.scripted, "the authority's words");
        std::vector<Answer> got;
        QThread* thread = nullptr;
        // The spy is created before the request so the signal cannot be missed. Its wait() runs an
        // event loop, which lets an answer from elsewhere be delivered on this thread; after ten
        // seconds without one it returns false and the test ends.
        QSignalSpy answered(&lock, &CSettingsLock::answered);
        lock.requestUnlock(&requester, [&](Answer a) {
            got.push_back(a);
            thread = QThread::currentThread();
        });
        // The answer was scripted before the request, yet the lock must still be asking here:
        // delivery needs the event loop, which has not run since the call.
        EXPECT_TRUE(lock.isAsking());
        ASSERT_TRUE(answered.wait(10000));
        EXPECT_EQ(got, std::vector<Answer>{c.expected});
        EXPECT_EQ(thread, QCoreApplication::instance()->thread());
        EXPECT_FALSE(lock.isAsking());
    }
    // Four requests made one after another give four questions, so an earlier grant is not reused
    // for a later request.
    EXPECT_EQ(fake->asked(), std::vector<std::string>(4, CSettingsLock::actionId));
}

// Each way the lock cannot open is said in one line with what to do; a granted or a
// dismissed question says nothing.
TEST(SettingsLock, EveryProblemIsSaidWithItsRemedy)
{
    // The reason is the authority's own wording and the text is what lastProblem() must return.
    // The answer alone does not decide the text: failed_k appears with three reasons and expects
    // three different remedies, and refused_k with two.
    struct Case {
        const char* name;
        authority::answer_e scripted;
        const char* reason;
        const char* text;
    };
    const Case cases[] = {
        {"granted", authority::answer_e::granted_k, "", ""},
        {"dismissed", authority::answer_e::cancelled_k, "dismissed", ""},
        {"no bus", authority::answer_e::failed_k, "no system bus: No such file or directory",
         "Cannot unlock: the system bus is not running. Start dbus, then try again."},
        {"no polkit", authority::answer_e::failed_k,
         "The name org.freedesktop.PolicyKit1 was not provided by any .service files",
         "Cannot unlock: polkit is not running. Install the package polkitd, then try again."},
        {"action not installed", authority::answer_e::failed_k, "Action org.zorvane.settings.unlock is not registered",
         "Cannot unlock: polkit does not know Zorvane's action. Put org.zorvane.settings.policy in "
         "/usr/share/polkit-1/actions."},
        {"no password given", authority::answer_e::refused_k, "not confirmed",
         "Not unlocked: no password was confirmed. Without a password prompt, start a polkit agent (lxpolkit, "
         "polkit-gnome)."},
        {"not allowed", authority::answer_e::refused_k, "not authorized",
         "Not unlocked: your account may not change these settings. Ask an administrator."},
    };
    auto fake = std::make_shared<authority::fake_authority_t>();
    CSettingsLock lock(fake);
    QObject requester;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fake->push(c.scripted, c.reason);
        QSignalSpy answered(&lock, &CSettingsLock::answered);
        lock.requestUnlock(&requester, [](Answer) {});
        ASSERT_TRUE(answered.wait(10000));
        // The comparison is exact, so rewording a message means changing it here too. A null
        // QString equals an empty one, so the granted and dismissed cases pass with either.
        EXPECT_EQ(lock.lastProblem(), QString::fromUtf8(c.text));
    }
    // No authority at all (no bus to reach it over).
    CSettingsLock none(nullptr);
    // Without an authority the answer comes inside the call, so lastProblem() is read straight
    // away with no spy and no wait.
    none.requestUnlock(&requester, [](Answer) {});
    EXPECT_EQ(none.lastProblem(), QString("Cannot unlock: the system bus is not running. Start dbus, then try again."));
}

// No answer is scripted at the start, which keeps the question open while more requests arrive.
// Only the later push() lets it finish.
TEST(SettingsLock, RequestsUnderWayShareOneQuestion)
{
    auto fake = std::make_shared<authority::fake_authority_t>();
    CSettingsLock lock(fake);
    QObject first, second;
    auto gone = std::make_unique<QObject>();
    std::vector<const char*> heard;
    lock.requestUnlock(&first, [&](Answer a) { heard.push_back(a == Answer::Granted ? "first" : "?"); });
    // The question is on the screen: the next clicks wait for the same answer.
    ASSERT_TRUE(fake->wait_asked(1, std::chrono::seconds(10)));
    // These two requests must come after wait_asked() has seen the first question, otherwise the
    // test would not prove that they join one already under way.
    lock.requestUnlock(&second, [&](Answer a) { heard.push_back(a == Answer::Granted ? "second" : "?"); });
    lock.requestUnlock(gone.get(), [&](Answer) { heard.push_back("gone"); });
    // Destroyed while its request is still waiting. The lock was given a plain pointer, so it has
    // to notice the destruction itself and drop the callback; a call would show up as "gone" in
    // the list.
    gone.reset();
    QSignalSpy answered(&lock, &CSettingsLock::answered);
    fake->push(authority::answer_e::granted_k);
    ASSERT_TRUE(answered.wait(10000));
    // The requesters still alive are answered in the order in which they asked.
    EXPECT_EQ(heard, (std::vector<const char*>{"first", "second"}));
    EXPECT_EQ(fake->asked().size(), 1u);
}

// Incognito with locked settings: on only after a grant; unlocked settings ask nothing.
TEST(SettingsLock, ActionRunsUnlockedOrAfterAGrantOnly)
{
    struct Case {
        const char* name;
        bool locked;
        authority::answer_e answer;
        bool runs;
    };
    const Case cases[] = {
        {"granted", true, authority::answer_e::granted_k, true},
        {"refused", true, authority::answer_e::refused_k, false},
        {"cancelled", true, authority::answer_e::cancelled_k, false},
        {"no authority", true, authority::answer_e::failed_k, false},
    };
    auto fake = std::make_shared<authority::fake_authority_t>();
    CSettingsLock lock(fake);
    QObject context;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fake->push(c.answer);
        // A counter rather than a flag, so an action run twice for one grant fails as well.
        int runs = 0;
        QSignalSpy answered(&lock, &CSettingsLock::answered);
        lock.whenUnlocked(c.locked, &context, [&] { ++runs; });
        EXPECT_EQ(runs, 0);  // not before the answer
        ASSERT_TRUE(answered.wait(10000));
        EXPECT_EQ(runs, c.runs ? 1 : 0);
    }
    // With unlocked settings the action runs inside whenUnlocked() itself, so the count is checked
    // without an event loop. The total of asked questions stays at the four from the loop, which
    // shows that this fifth call put none.
    int runs = 0;
    lock.whenUnlocked(false, &context, [&] { ++runs; });
    EXPECT_EQ(runs, 1);
    EXPECT_FALSE(lock.isAsking());
    EXPECT_EQ(fake->asked().size(), 4u);
}

// Nothing is ever pushed to the fake here, so the Cancelled answer can only result from
// withdraw(). Withdrawing does not silence the requester: it still gets exactly one answer.
TEST(SettingsLock, AQuestionUnderWayIsWithdrawnOnRequest)
{
    auto fake = std::make_shared<authority::fake_authority_t>();
    CSettingsLock lock(fake);
    QObject requester;
    std::vector<Answer> got;
    QSignalSpy answered(&lock, &CSettingsLock::answered);
    lock.requestUnlock(&requester, [&](Answer a) { got.push_back(a); });
    // Waits until the authority has really been asked; otherwise withdraw() could come before
    // there is a question to cancel, and the cancel count would depend on timing.
    ASSERT_TRUE(fake->wait_asked(1, std::chrono::seconds(10)));
    lock.withdraw();
    ASSERT_TRUE(answered.wait(10000));
    EXPECT_EQ(got, std::vector<Answer>{Answer::Cancelled});
    EXPECT_EQ(fake->cancels(), 1);
    lock.withdraw();  // nothing under way: nothing withdrawn
    EXPECT_EQ(fake->cancels(), 1);
}

// With a null authority the callback runs before requestUnlock() returns, unlike the other tests,
// where it needs the event loop. Callers must therefore have everything the callback uses ready
// before they make the request.
TEST(SettingsLock, NoAuthorityFailsAtOnce)
{
    CSettingsLock lock(nullptr);
    QObject requester;
    std::vector<Answer> got;
    lock.requestUnlock(&requester, [&](Answer a) { got.push_back(a); });
    EXPECT_EQ(got, std::vector<Answer>{Answer::Failed});
    EXPECT_FALSE(lock.isAsking());
}

TEST(SettingsLock, InstalledActionIsTheOneAskedFor)
{
    QFile file(ZV_POLKIT_ACTION_FILE);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QXmlStreamReader xml(&file);
    QStringList ids;
    // Stays empty if the file has no allow_active element, and then the prefix check at the end
    // fails. That check accepts both auth_admin and auth_admin_keep, but not auth_self.
    QString active;
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement)
            continue;
        // Every action id is collected, so a second action in the file would fail the comparison
        // with the one-entry list below. For allow_active the last element read wins.
        if (xml.name() == QLatin1String("action"))
            ids << xml.attributes().value("id").toString();
        else if (xml.name() == QLatin1String("allow_active"))
            active = xml.readElementText();
    }
    // atEnd() is also true after a parse error, so the loop ends on a broken file too. This check
    // keeps half-read values from being judged.
    ASSERT_FALSE(xml.hasError()) << xml.errorString().toStdString();
    EXPECT_EQ(ids, QStringList{CSettingsLock::actionId});
    // An administrator's password, not merely the user's own.
    EXPECT_TRUE(active.startsWith("auth_admin")) << active.toStdString();
}

}  // namespace
