// Shares against the local HTTPS services: the Twitter sign-in through a scripted browser,
// the Facebook sign-in through the real browser page, and every failure the window shows.
#include "social_server.h"

#include <social/facebook_uploader.h>
#include <social/ie_browser.h>
#include <social/overlays.h>
#include <social/social_uploader.h>
#include <social/twitter_uploader.h>

#include <controls/elided_label.h>
#include <settings/local_settings.h>

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>
#include <QTimer>
#include <QUrlQuery>

using namespace social_testing;

namespace {

// Before the application: the test's own home, temporary folder and authority; QtWebEngine
// as root runs only without its sandbox, which is set here, for the tests alone. The GL
// contexts are shared by the browser when it first loads, as in the program.
const bool prepared = [] {
    // Chromium takes these settings from the environment when the engine starts, so they must be
    // set before a browser page is created.
    qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu --no-sandbox");
    // world() keeps its result in a function-local static, so it can be called during static
    // initialisation without depending on the order in which source files are initialised.
    const World& w = world();
    // The authority was added to the NSS database under this home; with another HOME the browser
    // would not find it and would reject the local server's certificate.
    qputenv("HOME", w.home.toLocal8Bit());
    // Qt takes its temporary path from TMPDIR on Unix, and noSnapshotFileLeft() searches this same
    // folder. The two must agree or that check would prove nothing.
    qputenv("TMPDIR", w.temp.toLocal8Bit());
    qputenv("ZORVANE_ROOT", (w.root + "/zroot").toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", (w.home + "/.config").toLocal8Bit());
    return w.ready;
}();

// The sign-in browser of a scripted user: each navigation reports its address and a loaded
// page, then what `answer` makes of the address (nothing: the page waits).
class ScriptedBrowser : public IEBrowser {
public:
    // May be empty; the page then counts as loaded and nothing follows.
    std::function<QList<QUrl>(const QUrl&)> answer;
    // Not owned. It points at the fixture's list, which must outlive the browser; null turns the
    // record off.
    QList<QUrl>* visited = nullptr;

    void navigate(const QUrl& url) override
    {
        if (visited)
            *visited << url;
        // The zero timer delays the signals until navigate() has returned, as with a real page
        // load. The address is captured by value because the caller's reference may be gone by
        // then, and passing this as context drops the call if the browser is destroyed first.
        QTimer::singleShot(0, this, [this, url] {
            emit redirected(url);
            emit pageLoaded();
            if (answer)
                for (const QUrl& next : answer(url))
                    emit redirected(next);
        });
    }
};

// Makes the picture that is shared. It has to stay detailed enough to encode to more than 1000
// bytes, because the upload tests use that as proof that a real picture arrived.
QPixmap snapshotPicture()
{
    QPixmap pm(520, 260);
    pm.fill(Qt::white);
    QPainter p(&pm);
    p.fillRect(0, 0, 520, 47, Qt::white);
    p.setPen(QColor("#969696"));
    p.drawLine(0, 46, 520, 46);
    p.setPen(QPen(QColor("#31a5f6"), 3));
    // As x advances by 20 a segment starts where the last one ended: from y 240 to 240 - 140 =
    // 100, then from 100 to 240 - 130 = 110.
    for (int x = 0; x < 500; x += 20)
        p.drawLine(10 + x, 240 - (x * 7 % 150), 30 + x, 240 - ((x + 20) * 7 % 150));
    return pm;
}

// A user who signs in at once: the callback with a verifier for the request token.
QList<QUrl> approve(const QUrl& page)
{
    // The token is taken from the page address, so the answer fits whichever request token the
    // server issued: reqtok1 gives verifier-reqtok1.
    const QString token = QUrlQuery(page).queryItemValue("oauth_token");
    // The first address is an intermediate step that is not the callback, so the uploader has to
    // let it pass and wait for the second.
    return {QUrl("https://api.twitter.test/login/step"),
            QUrl("https://callback.zorvane.test/twitter?oauth_token=" + token + "&oauth_verifier=verifier-" + token)};
}

// The callback for a refused sign-in carries "denied" and no verifier. The token is fixed, which
// works because a new server hands out reqtok1 first.
QList<QUrl> deny(const QUrl&) { return {QUrl("https://callback.zorvane.test/twitter?denied=reqtok1")}; }

// Holds what a share test needs: its own settings, a way to build an uploader wired to the local
// server, and a record of what the sign-in browsers were asked to do. The helpers reach the
// overlays by object name, as a user would find them on screen.
class Sharing : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(prepared);
        // Stored credentials outlive an uploader, so a token left by an earlier test would let
        // this one skip the sign-in it expects.
        IUploader::forgetStoredCredentials();
        settings = std::make_unique<CLocalSettings>();
    }

    // Builds an uploader whose services and browser are replaced before the first click, so a
    // share contacts the local server and the scripted user. Without an answer given, that user
    // approves.
    std::unique_ptr<SocialUploader> coordinator(LocalServices& server,
                                                std::function<QList<QUrl>(const QUrl&)> answer = approve)
    {
        auto up = std::make_unique<SocialUploader>(snapshotPicture(), nullptr, settings.get());
        up->services = server.services();
        // The answer is copied into the factory because the factory runs at a later share, long
        // after this function has returned. The captured fixture outlives the uploader, which is
        // local to the test body.
        up->window().browserFactory = [this, answer](QWidget*) -> IEBrowser* {
            auto* b = new ScriptedBrowser;
            b->answer = answer;
            b->visited = &visited;
            ++browsersMade;
            return b;
        };
        return up;
    }

    // Opens the Twitter comment overlay and presses Share.
    static void shareOnTwitter(SocialUploader& up)
    {
        up.window().shareOnTwitterClicked();
        auto* overlay = up.window().findChild<CommentOverlay*>("CommentOverlay");
        // A fatal assertion leaves this helper alone; the calling test runs on and fails at its
        // next wait.
        ASSERT_TRUE(overlay);
        QTest::mouseClick(overlay->findChild<QPushButton*>("share"), Qt::LeftButton);
    }

    // Returns the overlay's message, or an empty string when there is no such overlay, so it can
    // also be used in failure messages.
    static QString resultInfo(SocialUploader& up, const char* overlay)
    {
        QWidget* o = up.window().findChild<QWidget*>(overlay);
        return o ? o->findChild<CElidedLabel*>("info")->text() : QString();
    }

    // Existence is not enough: an overlay that has been created but is still hidden does not count
    // as shown.
    static bool shows(SocialUploader& up, const char* overlay)
    {
        QWidget* o = up.window().findChild<QWidget*>(overlay);
        return o && o->isVisible();
    }

    std::unique_ptr<CLocalSettings> settings;
    QList<QUrl> visited;  // every address the sign-in browsers were sent to
    int browsersMade = 0;
};

TEST_F(Sharing, TwitterShareRunsTheThreeStepsUploadsAndReusesTheTokenNextTime)
{
    LocalServices server;
    ASSERT_TRUE(server.started());
    auto up = coordinator(server);
    shareOnTwitter(*up);
    // The wait runs the event loop, which the worker's signals and the scripted browser's timers
    // need to make progress.
    ASSERT_TRUE(waitFor([&] { return shows(*up, "SuccessOverlay"); }));
    EXPECT_TRUE(resultInfo(*up, "SuccessOverlay").contains("https://twitter.example/zorvane/status/1001"));
    EXPECT_TRUE(resultInfo(*up, "SuccessOverlay").contains("View my post"));
    up->window().grab().save(QString(ZV_GUI_PICTURE_DIR "/social_success.png"));

    ASSERT_EQ(server.steps("request_token").size(), 1);
    EXPECT_TRUE(server.steps("request_token")[0].value("ok").toBool());
    // The first step is signed with the application's keys alone, as no token exists yet.
    EXPECT_FALSE(server.steps("request_token")[0].value("has_token").toBool());
    EXPECT_EQ(server.steps("request_token")[0].value("callback").toString(), "https://callback.zorvane.test/twitter");
    ASSERT_EQ(server.steps("access_token").size(), 1);
    EXPECT_TRUE(server.steps("access_token")[0].value("ok").toBool());
    ASSERT_EQ(server.steps("upload").size(), 1);
    const QJsonObject upload = server.steps("upload")[0];
    EXPECT_TRUE(upload.value("ok").toBool());
    EXPECT_EQ(upload.value("status").toString(), "#zorvane");
    // Guards against an upload that is accepted but carries an empty or broken picture.
    EXPECT_GT(upload.value("picture_bytes").toInt(), 1000);
    EXPECT_TRUE(upload.value("png").toBool() || upload.value("jpeg").toBool());
    // One navigation covers the whole sign-in: the later addresses were reported as redirects and
    // not requested through navigate().
    ASSERT_EQ(visited.size(), 1);
    EXPECT_TRUE(visited.value(0).toString().startsWith(server.base() + "/oauth/authenticate?oauth_token=reqtok1"));
    EXPECT_FALSE(up->worker().isRunning());
    EXPECT_EQ(up->current(), nullptr);
    EXPECT_TRUE(noSnapshotFileLeft());

    // The second share: the stored token is confirmed and no sign-in page is made.
    QTest::keyClick(&up->window(), Qt::Key_Return);
    // The old overlay has to be gone first, or the next wait for a SuccessOverlay would be met at
    // once by the one from the first share.
    ASSERT_TRUE(waitFor([&] { return !up->window().findChild<QWidget*>("SuccessOverlay"); }));
    const int before = browsersMade;
    shareOnTwitter(*up);
    ASSERT_TRUE(waitFor([&] { return shows(*up, "SuccessOverlay"); }));
    EXPECT_EQ(server.steps("verify").size(), 1);
    EXPECT_TRUE(server.steps("verify")[0].value("ok").toBool());
    // Server records add up over its lifetime, so one request_token step after two shares means
    // the second did not sign in, while the uploads rise from 1 to 2.
    EXPECT_EQ(server.steps("request_token").size(), 1);
    EXPECT_EQ(server.steps("upload").size(), 2);
    // The share makes its browser object, but nothing navigates it.
    EXPECT_EQ(browsersMade, before + 1);
    EXPECT_EQ(visited.size(), 1);
    EXPECT_TRUE(noSnapshotFileLeft());
}

struct FailureCase {
    const char* name;
    // Handed to the server process, where it selects the misbehaviour.
    const char* mode;
    // Chooses the browser script that refuses access instead of the one that approves.
    bool denyAccess;
    // Compared with the whole message, not just a part of it.
    const char* reason;
};

class SharingFailure : public Sharing, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(SharingFailure, ShowsTheErrorOverlayAndLeavesNoFile)
{
    const FailureCase& c = GetParam();
    LocalServices server(c.mode);
    ASSERT_TRUE(server.started());
    // The refusal comes from the user's side, so that case keeps the server in its normal mode.
    auto up = c.denyAccess ? coordinator(server, deny) : coordinator(server);
    shareOnTwitter(*up);
    ASSERT_TRUE(waitFor([&] { return shows(*up, "ErrorOverlay"); }));
    EXPECT_EQ(resultInfo(*up, "ErrorOverlay"), c.reason);
    EXPECT_FALSE(up->window().findChild<QWidget*>("SuccessOverlay"));
    EXPECT_FALSE(up->worker().isRunning());
    EXPECT_TRUE(noSnapshotFileLeft());
    // One picture of the error overlay is enough, so the other cases skip the wait and the saving.
    if (std::string(c.name) == "upload201") {
        QTest::qWait(100);
        up->window().grab().save(QString(ZV_GUI_PICTURE_DIR "/social_error.png"));
    }
}

// The text depends on the stage that fails: trouble while signing in reads "Authentication
// failed.", trouble from the upload on reads "Uploading failed.", and a refusal has its own
// wording.
INSTANTIATE_TEST_SUITE_P(
    Cases, SharingFailure,
    ::testing::Values(FailureCase{"badSignature", "bad-signature", false, "Authentication failed."},
                      FailureCase{"upload201", "upload-201", false, "Uploading failed."},
                      FailureCase{"userDenied", "normal", true, "User denied access."},
                      FailureCase{"tokenReplyNotAToken", "not-json", false, "Authentication failed."},
                      FailureCase{"uploadReplyNotJson", "upload-not-json", false, "Uploading failed."},
                      FailureCase{"serverClosesMidUpload", "close-mid-upload", false, "Uploading failed."}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Sharing, SnapshotFileThatCannotBeWrittenFailsTheUpload)
{
    LocalServices server;
    ASSERT_TRUE(server.started());
    auto up = coordinator(server);
    // A temporary folder where nothing can be created, not even by root.
    qputenv("TMPDIR", "/proc");
    shareOnTwitter(*up);
    // The result is kept instead of asserted at once, so that TMPDIR is restored before a failing
    // assertion can leave the test. Later tests in this process would otherwise inherit the
    // unusable folder.
    const bool shown = waitFor([&] { return shows(*up, "ErrorOverlay"); });
    qputenv("TMPDIR", world().temp.toLocal8Bit());
    // Gathered for the failure message, to show how far the share got before it stalled.
    QStringList seen;
    for (const QJsonObject& o : server.requests())
        seen << o.value("step").toString();
    ASSERT_TRUE(shown) << seen.join(",").toStdString() << " page "
                       << up->window().findChild<QStackedWidget*>("stack")->currentIndex();
    EXPECT_EQ(resultInfo(*up, "ErrorOverlay"), "Uploading failed.");
    // The failure must come before the request: nothing may reach the server when the picture
    // could not be stored.
    EXPECT_TRUE(server.steps("upload").isEmpty());
    EXPECT_TRUE(noSnapshotFileLeft());
}

TEST_F(Sharing, CancellingASlowUploadEndsTheWorkerWithNeitherSuccessNorError)
{
    LocalServices server("slow-upload");
    ASSERT_TRUE(server.started());
    auto up = coordinator(server);
    QList<QString> outcomes;
    shareOnTwitter(*up);
    // The connections below need the uploader object, so they are made right after the click,
    // before the event loop has had a chance to finish the share.
    ASSERT_TRUE(up->current());
    QObject::connect(up->current(), &IUploader::error, up.get(), [&](const QString& r) { outcomes << "error " + r; });
    QObject::connect(up->current(), &IUploader::success, up.get(),
                     [&](const QString& r) { outcomes << "success " + r; });
    // The upload's progress overlay, with its bar moving.
    ProgressOverlay* uploading = nullptr;
    // A value above zero shows that the transfer has begun, so the cancel interrupts a running
    // upload and not the sign-in. The text streamed after the assertion is evaluated only if it
    // fails.
    ASSERT_TRUE(waitFor([&] {
        for (auto* o : up->window().findChildren<ProgressOverlay*>())
            if (o->isVisible() && o->findChild<CElidedLabel*>("title")->text() == "Uploading" &&
                o->findChild<QProgressBar*>("progress")->value() > 0)
                uploading = o;
        return uploading != nullptr;
    })) <<
        [&] {
            // What the window showed instead, and how far the server got.
            QStringList states;
            for (const QJsonObject& o : server.requests())
                states << o.value("step").toString();
            for (auto* w : up->window().findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
                states << QString("%1 %2").arg(w->metaObject()->className()).arg(w->isVisible());
            return (states.join(", ") + "; error: " + resultInfo(*up, "ErrorOverlay")).toStdString();
        }();
    up->window().grab().save(QString(ZV_GUI_PICTURE_DIR "/social_progress.png"));
    QThread& worker = up->worker();
    QTest::mouseClick(uploading->findChild<QPushButton*>("cancel"), Qt::LeftButton);
    // The share is detached as soon as Cancel is pressed, while its thread may need longer to
    // stop, which is why the thread is waited for separately.
    EXPECT_EQ(up->current(), nullptr);
    ASSERT_TRUE(waitFor([&] { return worker.isFinished(); }));
    // Delivers signals the worker may have queued before it ended; without this a late success or
    // error would go unnoticed.
    QCoreApplication::processEvents();
    EXPECT_TRUE(outcomes.isEmpty());
    EXPECT_FALSE(up->window().findChild<QWidget*>("ErrorOverlay"));
    EXPECT_FALSE(up->window().findChild<QWidget*>("SuccessOverlay"));
    EXPECT_TRUE(waitFor([] { return noSnapshotFileLeft(); }));
}

TEST_F(Sharing, ClosingTheWindowWhileTheSignInPageWaitsEndsTheWorker)
{
    LocalServices server;
    ASSERT_TRUE(server.started());
    // A sign-in page that never redirects.
    auto up = coordinator(server, [](const QUrl&) { return QList<QUrl>(); });
    // exec() blocks until the window closes, so the share is queued to start inside its event
    // loop.
    QTimer::singleShot(0, up.get(), [&] { shareOnTwitter(*up); });
    auto* stack = up->window().findChild<QStackedWidget*>("stack");
    bool closedOnBrowserPage = false;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, up.get(), [&] {
        // Page 1 of the stack is the browser page. Requiring a running worker as well makes sure
        // the close meets a share in progress.
        if (stack->currentIndex() == 1 && up->worker().isRunning()) {
            closedOnBrowserPage = true;
            up->window().close();
        }
    });
    poll.start(20);
    QTimer::singleShot(30000, &up->window(), &QWidget::close);  // bounds the test
    up->exec();
    poll.stop();
    // Tells a close made on the sign-in page from one made by the 30 second limit, which would
    // also end exec().
    EXPECT_TRUE(closedOnBrowserPage);
    EXPECT_FALSE(up->worker().isRunning());
    EXPECT_EQ(up->current(), nullptr);
    EXPECT_EQ(server.steps("signin_page").size(), 0);  // the scripted page loads nothing
    EXPECT_TRUE(noSnapshotFileLeft());
    up.reset();
}

TEST_F(Sharing, WithoutApplicationKeysSharingSaysItIsNotConfigured)
{
    auto up = std::make_unique<SocialUploader>(snapshotPicture(), nullptr, settings.get());
    // The test relies on the default services having no keys. If they were configured, the click
    // would open the comment overlay and a share could go to the public service.
    ASSERT_FALSE(up->services.twitterConfigured());
    EXPECT_EQ(up->services.twitterApi, "https://api.twitter.com");
    // Said at the click, before any comment is asked for.
    up->window().shareOnTwitterClicked();
    EXPECT_FALSE(up->window().findChild<CommentOverlay*>("CommentOverlay"));
    ASSERT_TRUE(waitFor([&] { return shows(*up, "ErrorOverlay"); }));
    EXPECT_TRUE(resultInfo(*up, "ErrorOverlay").contains("not configured"));
    EXPECT_FALSE(up->worker().isRunning());
    up->window().shareOnFacebookClicked();
    EXPECT_FALSE(up->window().findChild<CommentOverlay*>("CommentOverlay"));
    EXPECT_TRUE(resultInfo(*up, "ErrorOverlay").contains("not configured"));
}

// Facebook through the real browser page: the server's dialog redirects with a token.
struct FacebookCase {
    const char* name;
    const char* mode;
    // Also decides which overlay is awaited and which checks follow.
    const char* outcome;  // "success" or the error text
};

class FacebookSharing : public Sharing, public ::testing::WithParamInterface<FacebookCase> {};

TEST_P(FacebookSharing, SignsInThroughTheBrowserPage)
{
    const FacebookCase& c = GetParam();
    LocalServices server(c.mode);
    ASSERT_TRUE(server.started());
    // Built without coordinator(), so no scripted browser is installed and the window makes its
    // real one.
    auto up = std::make_unique<SocialUploader>(snapshotPicture(), nullptr, settings.get());
    up->services = server.services();
    bool browserShown = false;
    auto* stack = up->window().findChild<QStackedWidget*>("stack");
    // The flag latches, because the window returns to the preview page before the test looks.
    QObject::connect(stack, &QStackedWidget::currentChanged, up.get(), [&](int i) { browserShown |= i == 1; });
    up->window().shareOnFacebookClicked();
    auto* overlay = up->window().findChild<CommentOverlay*>("CommentOverlay");
    ASSERT_TRUE(overlay);
    QTest::mouseClick(overlay->findChild<QPushButton*>("share"), Qt::LeftButton);
    const char* wanted = std::string(c.outcome) == "success" ? "SuccessOverlay" : "ErrorOverlay";
    // The longer limit leaves time for the browser engine to start.
    ASSERT_TRUE(waitFor([&] { return shows(*up, wanted); }, 60000)) << "no " << wanted;
    EXPECT_TRUE(browserShown);
    ASSERT_GE(server.steps("facebook_dialog").size(), 1);
    const QJsonObject q = server.steps("facebook_dialog")[0].value("query").toObject();
    EXPECT_EQ(q.value("client_id").toString(), "123456789012345");
    EXPECT_EQ(q.value("scope").toString(), "publish_actions");
    EXPECT_EQ(q.value("auth_type").toString(), "rerequest");
    EXPECT_EQ(q.value("response_type").toString(), "token");
    if (std::string(c.outcome) == "success") {
        EXPECT_EQ(resultInfo(*up, "SuccessOverlay").contains("https://www.facebook.test/photo.php?fbid=555"), true);
        ASSERT_EQ(server.steps("facebook_upload").size(), 1);
        EXPECT_EQ(server.steps("facebook_upload")[0].value("token").toString(), "fbtoken1");
        EXPECT_EQ(server.steps("facebook_upload")[0].value("message").toString(), "#zorvane");
        EXPECT_GT(server.steps("facebook_upload")[0].value("picture_bytes").toInt(), 1000);
        // The second share: the token and the permission are checked, no sign-in.
        QTest::keyClick(&up->window(), Qt::Key_Escape);
        ASSERT_TRUE(waitFor([&] { return !up->window().findChild<QWidget*>("SuccessOverlay"); }));
        // Reset so that the flag speaks for the second share alone; it must stay false when the
        // stored token is accepted.
        browserShown = false;
        up->window().shareOnFacebookClicked();
        QTest::mouseClick(up->window().findChild<CommentOverlay*>("CommentOverlay")->findChild<QPushButton*>("share"),
                          Qt::LeftButton);
        ASSERT_TRUE(waitFor([&] { return shows(*up, "SuccessOverlay"); }, 60000));
        EXPECT_FALSE(browserShown);
        // Still the one request from the first share, since the count covers the server's whole
        // lifetime.
        EXPECT_EQ(server.steps("facebook_dialog").size(), 1);
        EXPECT_EQ(server.steps("permissions").size(), 1);
    } else {
        EXPECT_EQ(resultInfo(*up, "ErrorOverlay"), c.outcome);
    }
    EXPECT_FALSE(up->worker().isRunning());
    EXPECT_TRUE(noSnapshotFileLeft());
}

// The three cases end at different points: a completed share, a refusal reported in the redirect,
// and a token that was received but could not be confirmed.
INSTANTIATE_TEST_SUITE_P(Cases, FacebookSharing,
                         ::testing::Values(FacebookCase{"tokenInRedirect", "normal", "success"},
                                           FacebookCase{"errorInRedirect", "deny", "User denied access."},
                                           FacebookCase{"tokenCheckNotJson", "not-json", "Authentication failed."}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

namespace {

TEST_F(Sharing, ClosingTheWindowOnARealSignInPageThatNeverRedirectsEndsTheWorker)
{
    LocalServices server("never-redirect");
    ASSERT_TRUE(server.started());
    auto up = std::make_unique<SocialUploader>(snapshotPicture(), nullptr, settings.get());
    up->services = server.services();
    auto* stack = up->window().findChild<QStackedWidget*>("stack");
    bool closedOnBrowserPage = false;
    // The click has to happen inside exec(), which does not return until the window closes.
    QTimer::singleShot(0, up.get(), [&] {
        up->window().shareOnFacebookClicked();
        QTest::mouseClick(up->window().findChild<CommentOverlay*>("CommentOverlay")->findChild<QPushButton*>("share"),
                          Qt::LeftButton);
    });
    QObject::connect(stack, &QStackedWidget::currentChanged, up.get(), [&](int i) {
        if (i == 1 && up->worker().isRunning()) {
            closedOnBrowserPage = true;
            // The delay moves the close out of the page-change signal and gives the page time to
            // request the dialog, which the test later expects the server to have seen once.
            QTimer::singleShot(200, &up->window(), &QWidget::close);
        }
    });
    QTimer::singleShot(60000, &up->window(), &QWidget::close);  // bounds the test
    up->exec();
    EXPECT_TRUE(closedOnBrowserPage);
    EXPECT_EQ(server.steps("facebook_dialog").size(), 1);
    EXPECT_FALSE(up->worker().isRunning());
    EXPECT_EQ(up->current(), nullptr);
    // Closing the window counts as a cancel, so the stopped sign-in must not be reported as an
    // error.
    EXPECT_FALSE(up->window().findChild<QWidget*>("ErrorOverlay"));
    EXPECT_TRUE(noSnapshotFileLeft());
}

}  // namespace
