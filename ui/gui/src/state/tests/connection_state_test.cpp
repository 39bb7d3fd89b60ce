// The connection-state overlay over real controllers: a stopped local service (nothing
// listens on its published port), a service that does not answer (a silent listener), a
// remote server refusing the password, and "start the service" asked of a stand-in
// systemd on a private bus that refuses or accepts.
#include <connection_state_controller.h>
#include <controls/basic_controls.h>
#include <controls/elided_label.h>
#include <settings/local_settings.h>
#include <shell/testing/gui_test.h>

#include "../../model/tests/wire.h"

#include <libcore/time/clock.h>
#include <libinet/server/ssl/service_cert.h>
#include <libpkt/proto/network/network.pb.h>

#include <systemd/sd-bus.h>
#include <libplatform/testing/bus_stand_in.h>

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <thread>

// After gtest and Qt.
#include <libplatform/testing/private_bus.h>

namespace ss = zorvane::libsess::session;
using error_e = ConnectionError;

namespace {

using zvgui_test::waitFor;

// Listening without a port number lets the system pick one. The listener closes on return, so a
// connection to the port is refused as long as nobody else takes it.
quint16 freePort()
{
    QTcpServer s;
    s.listen(QHostAddress::LocalHost);
    return s.serverPort();
}

// The main window's part the overlay covers, inside a parent.
struct Window {
    QWidget parent;
    // Owned by `parent`, which deletes it as its child.
    QWidget* host;
    Window()
    {
        parent.resize(640, 420);
        host = new QWidget(&parent);
        host->setObjectName("pages");
        // Placed 30 pixels down instead of at the origin, so that comparing geometries checks the
        // overlay's position as well as its size.
        host->setGeometry(0, 30, 640, 390);
        parent.show();
    }
};

// Gives each test its own root directory through ZORVANE_ROOT, with a service certificate in it. A
// test that needs a port to connect to writes it with publishPort before it makes the local
// controller.
class StateOverlay : public ::testing::Test {
protected:
    QTemporaryDir root;
    CLocalSettings settings;

    void SetUp() override
    {
        ASSERT_TRUE(root.isValid());
        // The root is set and its directory made before the certificate is written, since the
        // paths used from here on are looked up at run time.
        setenv("ZORVANE_ROOT", root.path().toUtf8().constData(), 1);
        QDir().mkpath(root.path() + "/var/lib/Zorvane");
        ASSERT_TRUE(zorvane::libinet::server::ssl::create_service_cert((root.path() + "/service.key").toStdString(),
                                                                       publishedServiceCertificatePath()));
    }
    void TearDown() override { unsetenv("ZORVANE_ROOT"); }

    // Opening for writing replaces an earlier file, and the file is closed on return, so a
    // controller made afterwards reads it complete. Port 40123 gives the line
    // LocalListeningPort=40123.
    void publishPort(quint16 port)
    {
        QFile f(root.path() + "/var/lib/Zorvane/state");
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("[State]\nLocalListeningPort=" + QByteArray::number(port) + "\n");
    }

    // Tests tell the overlay's pages apart by the object name of the widget returned here.
    static QWidget* page(StateLayerWidget* w)
    {
        return w->findChild<QStackedWidget*>("stackedWidget")->currentWidget();
    }
    // Looks for an elided label first and then for a plain QLabel. The name must exist in the
    // form, as the second lookup is used without a check.
    static QString text(StateLayerWidget* w, const char* name)
    {
        if (auto* e = w->findChild<CElidedLabel*>(name))
            return e->text();
        return w->findChild<QLabel*>(name)->text();
    }
    // Asks whether the widget would show if the overlay did, so the answer does not depend on the
    // window being on screen; a widget on a page that is not current counts as hidden.
    static bool visible(StateLayerWidget* w, const char* name) { return w->findChild<QWidget*>(name)->isVisibleTo(w); }
    static void picture(StateLayerWidget* w, const char* name) { zvgui_test::savePicture(w->grab().toImage(), name); }
};

TEST_F(StateOverlay, ServiceStoppedCountsItsAttemptsThenSaysSo)
{
    publishPort(freePort());
    CLocalConnectionController c(&settings);
    // Short, so that all the attempts fit into the wait below.
    c.setRetryInterval(50);
    Window win;
    ConnectionStateController state(&win.parent, win.host);
    QStringList lines;
    bool connectingSeen = false;
    state.setConnectionController(&c);
    ASSERT_NE(state.stateLayer(), nullptr);  // offline: the overlay is there at once
    StateLayerWidget* layer = state.stateLayer();
    EXPECT_TRUE(layer->isLocal());
    EXPECT_FALSE(win.host->isEnabled());
    EXPECT_EQ(layer->geometry(), win.host->geometry());
    // Connected after the overlay was attached. Qt calls slots in the order of connection, so the
    // label read here is already the one for the state being reported.
    QObject::connect(&c, &CConnectionController::connectionStateChanged2, [&](ss::sess_state_e s, error_e) {
        QWidget* p = page(layer);
        if (p->objectName() == "connectingPage") {
            lines << text(layer, "connectingLabel");
            if (s == ss::connecting_k && !connectingSeen) {
                connectingSeen = true;
                picture(layer, "state_connecting.png");
            }
        }
    });
    c.connect();
    // The controller gives up by itself: isAutoConnect() turning false marks the end of the
    // retries, after the lines for attempts 1 to 3 were collected.
    ASSERT_TRUE(waitFor([&] { return !c.isAutoConnect(); }));
    // Runs the events still pending, so the page checked below is the final one.
    QTest::qWait(0);
    EXPECT_TRUE(connectingSeen);
    EXPECT_TRUE(lines.contains("Attempting connection (1)..."));
    EXPECT_TRUE(lines.contains("Attempting connection (2)..."));
    EXPECT_TRUE(lines.contains("Attempting connection (3)..."));
    EXPECT_EQ(page(layer)->objectName(), "errorPage");
    EXPECT_EQ(text(layer, "errorLabel"), "The Zorvane service stopped running.");
    EXPECT_TRUE(visible(layer, "restartServiceButton"));
    EXPECT_FALSE(visible(layer, "reconnectLabel"));
    picture(layer, "state_service_stopped.png");

    // The main window grows: the overlay keeps covering its part.
    win.host->resize(700, 450);
    // Checked without running the event loop, because resizing a visible widget delivers its
    // resize event at once.
    EXPECT_EQ(layer->size(), QSize(700, 450));
}

TEST_F(StateOverlay, AServiceThatDoesNotAnswerIsRetriedWithItsReason)
{
    // The TCP connection itself succeeds, so the failure comes from the 300 ms connect timeout and
    // not from a refused port.
    QTcpServer silent;  // accepts and never speaks
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost));
    publishPort(silent.serverPort());
    CLocalConnectionController c(&settings);
    c.setConnectTimeout(300);
    // A minute is longer than the test runs, so no second attempt starts and both the count and
    // the label stay at 1.
    c.setRetryInterval(60000);
    Window win;
    // Declared after the controller and therefore destroyed before it, so the overlay's side lets
    // go while the controller still exists.
    ConnectionStateController state(&win.parent, win.host);
    state.setConnectionController(&c);
    c.connect();
    ASSERT_TRUE(waitFor([&] { return c.failedAttempts() == 1; }));
    QTest::qWait(0);
    StateLayerWidget* layer = state.stateLayer();
    ASSERT_NE(layer, nullptr);
    EXPECT_EQ(page(layer)->objectName(), "connectingPage");
    EXPECT_EQ(text(layer, "connectingLabel"), "Attempting connection (1)...");
    EXPECT_EQ(text(layer, "connectingStateLabel"), "Unable to establish a connection.");
    EXPECT_TRUE(visible(layer, "connectingStateLabel"));
    picture(layer, "state_not_answering.png");
    c.disconnectFromServer();
}

TEST_F(StateOverlay, RemoteRefusals)
{
    // Each code with the line the overlay must show for it. The first three have a text of their
    // own, while 11 gets the general one; a null picture saves none.
    struct {
        int code;
        const char* text;
        const char* picture;
    } cases[] = {
        {101, "Remote access password is invalid.", "state_remote_wrong_password.png"},
        {150, "The server does not accept remote clients.", nullptr},
        {151, "Rate limit exceeded. Please try to logon again in 30 minutes.", nullptr},
        {11, "Unable to establish a connection.", nullptr},
    };
    // Controller, window and overlay are made anew for each case, so no failure carries over to
    // the next code.
    for (const auto& k : cases) {
        SCOPED_TRACE(k.code);
        ZV::Gui::Settings::RemoteServer r;
        r.set_name("office");
        r.set_host("127.0.0.1");
        r.set_port(freePort());
        CRemoteConnectionController c(settings.addServer(r), &settings);
        c.setConnectionName("office");
        c.setRetryInterval(60000);
        Window win;
        ConnectionStateController state(&win.parent, win.host);
        // Watches the state controller's own signal, which has to follow the one emitted by hand
        // on the connection controller.
        QSignalSpy errors(&state, &ConnectionStateController::error);
        state.setConnectionController(&c);
        StateLayerWidget* layer = state.stateLayer();
        ASSERT_NE(layer, nullptr);
        EXPECT_FALSE(layer->isLocal());
        // A new controller means to connect: its connecting page, with no attempt yet.
        EXPECT_EQ(page(layer)->objectName(), "remoteConnectingPage");
        // The session reports the refusal as the session library would.
        emit c.connectionStateChanged2(ss::error_k, static_cast<error_e>(k.code));
        EXPECT_EQ(errors.count(), 1);
        // The same object as before: a failure changes the overlay's page and does not replace the
        // overlay.
        EXPECT_EQ(state.stateLayer(), layer);
        EXPECT_EQ(page(layer)->objectName(), "errorPage");
        EXPECT_EQ(text(layer, "errorLabel"), k.text);
        EXPECT_TRUE(visible(layer, "reconnectLabel"));
        EXPECT_EQ(text(layer, "reconnectLabel"), "Push the \"Connect\" button to reconnect.");
        EXPECT_FALSE(visible(layer, "restartServiceButton"));
        if (k.picture)
            picture(layer, k.picture);
        // Not connected, nothing under way: the page that offers to connect.
        c.disconnectFromServer();
        // In the signals made by hand in these tests, code 1 goes with the states other than
        // error_k.
        emit c.connectionStateChanged2(ss::offline_k, static_cast<error_e>(1));
        // A remote overlay leaves its error page once the session is offline; the local one,
        // tested below, keeps the reason.
        EXPECT_EQ(page(layer)->objectName(), "remoteConnectPage");
        if (k.picture)
            picture(layer, "state_remote_connect.png");
    }
}

// The local service runs and refuses: its reason and what to do, never the page of a
// stopped service with its restart; the reason stays when the session then goes offline.
TEST_F(StateOverlay, LocalRefusalsSayWhyNotThatTheServiceStopped)
{
    // Codes 101 and 151 read the same as for a remote server, but 150 does not: there the server
    // takes no remote clients, here the user lacks the group.
    struct {
        int code;
        const char* text;
        const char* picture;
    } cases[] = {
        {150,
         "Your account may not read this computer's traffic. Ask an administrator to add you to the group "
         "zorvane, then log in again.",
         "state_local_not_in_group.png"},
        {101, "Remote access password is invalid.", nullptr},
        {151, "Rate limit exceeded. Please try to logon again in 30 minutes.", nullptr},
        {2, "Unable to establish a connection.", nullptr},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.code);
        CLocalConnectionController c(&settings);
        c.setRetryInterval(60000);
        Window win;
        ConnectionStateController state(&win.parent, win.host);
        state.setConnectionController(&c);
        StateLayerWidget* layer = state.stateLayer();
        ASSERT_NE(layer, nullptr);
        ASSERT_TRUE(layer->isLocal());
        emit c.connectionStateChanged2(ss::error_k, static_cast<error_e>(k.code));
        // A refusal must not leave the controller retrying, as the same answer would come back.
        EXPECT_FALSE(c.isAutoConnect());
        EXPECT_EQ(page(layer)->objectName(), "errorPage");
        EXPECT_EQ(text(layer, "errorLabel"), k.text);
        EXPECT_FALSE(visible(layer, "restartServiceButton"));
        EXPECT_FALSE(visible(layer, "reconnectLabel"));
        EXPECT_TRUE(visible(layer, "connectButton"));
        // Lets the layout settle, so that the label has its final height before it is measured.
        QCoreApplication::processEvents();
        // Every line of the reason shows.
        auto* label = layer->findChild<QLabel*>("errorLabel");
        // heightForWidth() is the height the wrapped text needs at the label's present width; a
        // lower label would cut off the last lines of a long reason such as that of 150.
        EXPECT_GE(label->height(), label->heightForWidth(label->width()));
        if (k.picture)
            picture(layer, k.picture);
        // The offline state that follows a refusal brings no reason of its own, so the overlay has
        // to keep the one from the failure.
        emit c.connectionStateChanged2(ss::offline_k, static_cast<error_e>(1));
        EXPECT_EQ(page(layer)->objectName(), "errorPage");
        EXPECT_EQ(text(layer, "errorLabel"), k.text);
        EXPECT_FALSE(visible(layer, "restartServiceButton"));
    }
}

TEST_F(StateOverlay, ARemoteDropIsRetriedOnItsConnectingPage)
{
    ZV::Gui::Settings::RemoteServer r;
    r.set_host("127.0.0.1");
    r.set_port(freePort());
    CRemoteConnectionController c(settings.addServer(r), &settings);
    c.setConnectionName("office");
    // Keeps the next attempt a minute away, so the label still says attempt (1) when it is read.
    c.setRetryInterval(60000);
    Window win;
    ConnectionStateController state(&win.parent, win.host);
    state.setConnectionController(&c);
    StateLayerWidget* layer = state.stateLayer();
    // No attempt has failed yet, so the first line names the server; after the drop below the same
    // label carries the attempt number.
    emit c.connectionStateChanged2(ss::connecting_k, static_cast<error_e>(1));
    EXPECT_EQ(page(layer)->objectName(), "remoteConnectingPage");
    EXPECT_EQ(text(layer, "remoteConnectingLabel"), "Connecting to office Server...");
    EXPECT_EQ(text(layer, "remoteConnectingStateLabel"), "Connecting...");
    emit c.connectionStateChanged2(ss::established_k, static_cast<error_e>(1));
    // While the connection is established the overlay polls for data, and the drop has to stop
    // that poll.
    EXPECT_TRUE(layer->pollTimer().isActive());
    // Unlike the refusals above, a drop is retried, so the overlay returns to the connecting page
    // with the reason under the attempt and does not go to the error page.
    emit c.connectionStateChanged2(ss::error_k, ConnectionError::ConnectionDropped);
    EXPECT_FALSE(layer->pollTimer().isActive());
    EXPECT_EQ(page(layer)->objectName(), "remoteConnectingPage");
    EXPECT_EQ(text(layer, "remoteConnectingLabel"), "Attempting connection (1)...");
    EXPECT_EQ(text(layer, "remoteConnectingStateLabel"), "Connection dropped.");
    picture(layer, "state_remote_dropped.png");
}

TEST_F(StateOverlay, SwitchingServersReplacesTheOverlayAtOnce)
{
    publishPort(freePort());
    CLocalConnectionController local(&settings);
    ZV::Gui::Settings::RemoteServer r;
    r.set_host("127.0.0.1");
    r.set_port(freePort());
    CRemoteConnectionController remote(settings.addServer(r), &settings);
    Window win;
    ConnectionStateController state(&win.parent, win.host);
    state.setConnectionController(&local);
    // A QPointer turns null when its object is deleted, which is what the check after the switch
    // relies on.
    QPointer<StateLayerWidget> first = state.stateLayer();
    ASSERT_FALSE(first.isNull());
    state.setConnectionController(&remote);
    // No event loop runs between the switch and this check, so the old overlay must be deleted
    // directly: a fade or a deferred deletion would leave the pointer set.
    EXPECT_TRUE(first.isNull());
    ASSERT_NE(state.stateLayer(), nullptr);
    EXPECT_FALSE(state.stateLayer()->isLocal());
    // Without a controller there is nothing to report: the overlay goes and the covered widget can
    // be used again.
    state.setConnectionController(nullptr);
    EXPECT_EQ(state.stateLayer(), nullptr);
    EXPECT_TRUE(win.host->isEnabled());
}

TEST_F(StateOverlay, DataOnAnEstablishedConnectionFadesTheOverlayOut)
{
    publishPort(freePort());
    CLocalConnectionController c(&settings);
    Window win;
    ConnectionStateController state(&win.parent, win.host);
    state.setConnectionController(&c);
    QPointer<StateLayerWidget> layer = state.stateLayer();
    ASSERT_FALSE(layer.isNull());
    QSignalSpy established(&state, &ConnectionStateController::established);
    // Being established is not enough to uncover the window: the overlay stays and starts its
    // poll, and the first data found ends it.
    emit c.connectionStateChanged2(ss::established_k, static_cast<error_e>(1));
    EXPECT_EQ(established.count(), 1);
    ASSERT_TRUE(layer->pollTimer().isActive());
    EXPECT_EQ(layer->pollTimer().interval(), 500);
    // No data yet: a poll leaves the overlay as it is.
    QMetaObject::invokeMethod(layer.data(), "checkData");
    QCoreApplication::processEvents();
    ASSERT_FALSE(layer.isNull());
    // No effect on the widget means that no fade has begun.
    EXPECT_EQ(layer->graphicsEffect(), nullptr);
    EXPECT_TRUE(layer->pollTimer().isActive());
    // The first traffic block arrives as the service sends it.
    auto sink = std::make_shared<CRecordingSink>();
    // The session is started with this sink before the packet is handed in with the same one.
    c.dataProxy()->onSessionStarted(sink);
    zorvane::libpkt::proto::traffic_data_reply_t r;
    r.set_type(1);
    auto* blk = r.add_data();
    // Stamped with the present time, as a block sent live would be.
    blk->set_timestamp(std::uint32_t(zorvane::libcore::clock::wall_seconds()));
    blk->set_block(wire::block32({{5, {{"10.0.0.1", 3, 10, 20}}}}));
    ASSERT_TRUE(c.dataProxy()->onPacket(sink, 111, r.SerializeAsString()));
    ASSERT_TRUE(c.dataProxy()->hasTrafficData());
    // The next poll comes within 500 ms and the fade out takes 1000 ms, so the overlay should be
    // gone after about 1.5 s; 3 s leaves room for a slow machine.
    ASSERT_TRUE(waitFor([&] { return layer.isNull(); }, 3000));
    EXPECT_TRUE(win.host->isEnabled());
}

// Qt's painter warnings while a test runs.
std::mutex painterWarningsLock;
// Guarded by the lock above, because Qt calls a message handler on whichever thread logs the
// message.
QStringList painterWarnings;
// A global, because Qt takes the handler as a plain function pointer, which cannot carry any
// state.
QtMessageHandler previousHandler = nullptr;

// Keeps the messages that speak of a painter and passes every message on to the handler installed
// before, so the test's log stays complete.
void recordPainterWarning(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    if (text.contains(QLatin1String("QPainter")) || text.contains(QLatin1String("Painter not active"))) {
        std::lock_guard<std::mutex> lock(painterWarningsLock);
        painterWarnings << text;
    }
    if (previousHandler)
        previousHandler(type, context, text);
}

// The overlay fades out over its own buttons (a disabled one dims itself with an effect of
// its own) when the first traffic of a start arrives: one painter at a time throughout.
TEST_F(StateOverlay, TheFadeOverTheButtonsPaintsWithOnePainterAtATime)
{
    publishPort(freePort());
    CLocalConnectionController c(&settings);
    Window win;
    // Until the window is exposed a repaint may draw nothing, and the test would pass without
    // having painted.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&win.parent));
    ConnectionStateController state(&win.parent, win.host);
    state.setConnectionController(&c);
    QPointer<StateLayerWidget> layer = state.stateLayer();
    ASSERT_FALSE(layer.isNull());
    emit c.connectionStateChanged2(ss::established_k, static_cast<error_e>(1));
    // A button the page shows, dimmed as a disabled one is.
    ZVPushButton* shown = nullptr;
    // Takes the first button visible on the current page; one on another page would not be painted
    // during the fade.
    for (ZVPushButton* b : layer->findChildren<ZVPushButton*>())
        if (!shown && b->isVisibleTo(layer))
            shown = b;
    ASSERT_NE(shown, nullptr);
    shown->setEnabled(false);
    // Paints the dimmed button once before the handler is installed, so the warnings collected
    // later belong to the fade alone.
    win.parent.repaint();
    {
        std::lock_guard<std::mutex> lock(painterWarningsLock);
        painterWarnings.clear();
    }
    previousHandler = qInstallMessageHandler(recordPainterWarning);
    auto sink = std::make_shared<CRecordingSink>();
    c.dataProxy()->onSessionStarted(sink);
    zorvane::libpkt::proto::traffic_data_reply_t r;
    r.set_type(1);
    auto* blk = r.add_data();
    blk->set_timestamp(std::uint32_t(zorvane::libcore::clock::wall_seconds()));
    blk->set_block(wire::block32({{5, {{"10.0.0.1", 3, 10, 20}}}}));
    ASSERT_TRUE(c.dataProxy()->onPacket(sink, 111, r.SerializeAsString()));
    // Called directly instead of waiting up to 500 ms for the poll, so the fade has already begun
    // at the next check.
    QMetaObject::invokeMethod(layer.data(), "checkData");
    ASSERT_NE(layer->graphicsEffect(), nullptr);
    // Painted on every step of the fade until the overlay is gone.
    EXPECT_TRUE(waitFor(
        [&] {
            // repaint() draws at once, where update() would only schedule it, so each round of the
            // wait paints the fade at its opacity of that moment.
            win.parent.repaint();
            return layer.isNull();
        },
        3000));
    // The former handler is put back before the list is read, so nothing more is added to it by
    // the check itself.
    qInstallMessageHandler(previousHandler);
    std::lock_guard<std::mutex> lock(painterWarningsLock);
    EXPECT_TRUE(painterWarnings.isEmpty()) << painterWarnings.join(QLatin1Char('\n')).toStdString();
}

// A fade in leaves the effects of the widgets inside as they were.
TEST_F(StateOverlay, AFadeInGivesTheButtonsTheirDimmingBack)
{
    // The fade puts an effect on the child while the button inside has its own. The inner effect
    // is switched off for the duration and must be the same object, enabled again, at the end.
    QWidget w;
    w.resize(200, 100);
    auto* child = new QWidget(&w);
    child->resize(200, 100);
    auto* button = new QPushButton(child);
    auto* dim = new QGraphicsOpacityEffect(button);
    dim->setOpacity(0.6);
    button->setGraphicsEffect(dim);
    StateLayerWidget::fadeWidget(child, true);
    EXPECT_FALSE(dim->isEnabled());
    // A fade in removes the child's effect when it ends, so its absence marks the end of the
    // animation.
    ASSERT_TRUE(waitFor([&] { return child->graphicsEffect() == nullptr; }));
    EXPECT_TRUE(dim->isEnabled());
}

TEST_F(StateOverlay, FadingOutDeletesTheOverlay)
{
    QWidget w;
    // Held by a QPointer because the fade out deletes the widget; a plain pointer could not tell
    // that it is gone.
    QPointer<QWidget> child = new QWidget(&w);
    StateLayerWidget::fadeWidget(child, true);
    EXPECT_NE(child->graphicsEffect(), nullptr);
    // The fade in has to finish first, so that the fade out starts on a widget without an effect.
    ASSERT_TRUE(waitFor([&] { return child->graphicsEffect() == nullptr; }));
    StateLayerWidget::fadeWidget(child, false);
    ASSERT_TRUE(waitFor([&] { return child.isNull(); }));
}

// systemd's manager as far as starting a unit goes: refuses or accepts, and records.
class StandInSystemd {
public:
    StandInSystemd(const std::string& address, bool refuse) : refuse_(refuse)
    {
        // ready_ stays false if the name cannot be served, and each test asserts it before going
        // on. The object is registered with `this` as user data, which startUnit gets back.
        ready_ = stand_in_.start(
            address, "org.freedesktop.systemd1",
            [this](sd_bus* bus) {
                return sd_bus_add_object_vtable(bus, nullptr, "/org/freedesktop/systemd1",
                                                "org.freedesktop.systemd1.Manager", vtable, this) >= 0;
            },
            20'000);
    }
    // stand_in_ is declared before mutex_ and asked_ and so outlives them during destruction;
    // stopping it here ends the serving while both still exist.
    ~StandInSystemd() { stand_in_.stop(); }
    bool ready() const { return ready_; }
    // Returns a copy made under the lock, since startUnit may add to the list while a test reads
    // it.
    std::vector<std::string> asked()
    {
        std::lock_guard lock(mutex_);
        return asked_;
    }

private:
    // Static, because sd-bus calls it through a C function pointer; the object comes in as
    // userdata. A negative return value is sent to the caller as an error.
    static int startUnit(sd_bus_message* m, void* userdata, sd_bus_error* error)
    {
        auto* self = static_cast<StandInSystemd*>(userdata);
        const char* unit = nullptr;
        const char* mode = nullptr;
        if (sd_bus_message_read(m, "ss", &unit, &mode) < 0)
            return -EINVAL;
        {
            std::lock_guard lock(self->mutex_);
            // Recorded before the refusal is decided, so a refused request shows up in asked()
            // too. The strings belong to the message and are copied here.
            self->asked_.push_back(std::string(unit) + " " + mode);
        }
        // sd_bus_error_set() returns a negative value, so returning it makes sd-bus answer with
        // this error; its message is the text the overlay has to show.
        if (self->refuse_)
            return sd_bus_error_set(error, "org.freedesktop.DBus.Error.InteractiveAuthorizationRequired",
                                    "Interactive authentication required.");
        // An accepted start answers with the path of a job, matching the "o" declared in the table
        // below.
        return sd_bus_reply_method_return(m, "o", "/org/freedesktop/systemd1/job/1");
    }
    // Static, as sd-bus keeps using the table after registration. StartUnit takes two strings;
    // without the unprivileged flag sd-bus would check the caller's privileges before it calls the
    // handler.
    static constexpr sd_bus_vtable vtable[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_METHOD("StartUnit", "ss", "o", startUnit, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_VTABLE_END,
    };

    bool refuse_;
    bool ready_ = false;
    zorvane::libplatform::testing::bus_stand_in_t stand_in_;
    std::mutex mutex_;
    std::vector<std::string> asked_;
};

class StartTheService : public zorvane::libplatform::testing::private_bus_test_t {
protected:
    QTemporaryDir root;
    CLocalSettings settings;

    void SetUp() override
    {
        private_bus_test_t::SetUp();
        // A skip in the base's SetUp() only returns from that function, so this one has to leave
        // as well.
        if (IsSkipped())
            return;
        setenv("ZORVANE_ROOT", root.path().toUtf8().constData(), 1);
        QDir().mkpath(root.path() + "/var/lib/Zorvane");
        ASSERT_TRUE(zorvane::libinet::server::ssl::create_service_cert((root.path() + "/service.key").toStdString(),
                                                                       publishedServiceCertificatePath()));
        QFile f(root.path() + "/var/lib/Zorvane/state");
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // The file is closed when SetUp() returns, before the test body makes its controller.
        f.write("[State]\nLocalListeningPort=" + QByteArray::number(freePort()) + "\n");
    }
    void TearDown() override
    {
        // Undone in the reverse order of SetUp(). It also runs after a skip, where removing a
        // variable that was not set does nothing.
        unsetenv("ZORVANE_ROOT");
        private_bus_test_t::TearDown();
    }

    // A stopped local service's overlay, at its error page.
    StateLayerWidget* stopped(CLocalConnectionController& c, ConnectionStateController& state)
    {
        // Retries every 20 ms, so the controller gives up quickly and the overlay reaches its
        // error page.
        c.setRetryInterval(20);
        state.setConnectionController(&c);
        c.connect();
        // EXPECT and not ASSERT, because the fatal form returns without a value and this function
        // returns one.
        EXPECT_TRUE(waitFor([&] { return !c.isAutoConnect(); }));
        QTest::qWait(0);
        return state.stateLayer();
    }
};

TEST_F(StartTheService, ARefusalIsShown)
{
    StandInSystemd systemd(address_, true);
    ASSERT_TRUE(systemd.ready());
    CLocalConnectionController c(&settings);
    Window win;
    ConnectionStateController state(&win.parent, win.host);
    StateLayerWidget* layer = stopped(c, state);
    ASSERT_NE(layer, nullptr);
    auto* button = layer->findChild<QPushButton*>("restartServiceButton");
    auto* refusal = layer->findChild<QLabel*>("serviceRefusalLabel");
    ASSERT_TRUE(button && refusal);
    EXPECT_FALSE(refusal->isVisibleTo(layer));
    QTest::mousePress(button, Qt::LeftButton);
    QTest::mouseRelease(button, Qt::LeftButton);
    // The answer comes from another thread and is delivered by the event loop, which the wait
    // keeps running.
    ASSERT_TRUE(waitFor([&] { return refusal->isVisibleTo(layer); }));
    EXPECT_EQ(refusal->text(), "The service could not be started: Interactive authentication required.");
    // After a refusal the user can try again, so the button must not stay disabled.
    EXPECT_TRUE(button->isEnabled());
    // Exactly one request: the starter's name "Zorvane" arrives as the unit "Zorvane.service",
    // with the mode "replace".
    EXPECT_EQ(systemd.asked(), (std::vector<std::string>{"Zorvane.service replace"}));
    zvgui_test::savePicture(layer->grab().toImage(), "state_start_refused.png");
}

TEST_F(StartTheService, AnAcceptedStartConnectsAgain)
{
    StandInSystemd systemd(address_, false);
    ASSERT_TRUE(systemd.ready());
    CLocalConnectionController c(&settings);
    Window win;
    ConnectionStateController state(&win.parent, win.host);
    StateLayerWidget* layer = stopped(c, state);
    ASSERT_NE(layer, nullptr);
    // Made after stopped() has returned, so the attempts of the first, failed round are not
    // counted and the signal can only come from the accepted start.
    QSignalSpy connecting(&c, &CConnectionController::connecting);
    QTest::mousePress(layer->findChild<QPushButton*>("restartServiceButton"), Qt::LeftButton);
    ASSERT_TRUE(connecting.wait(5000));
    EXPECT_EQ(systemd.asked(), (std::vector<std::string>{"Zorvane.service replace"}));
    EXPECT_FALSE(layer->findChild<QLabel*>("serviceRefusalLabel")->isVisibleTo(layer));
    // Nothing listens on the port even after the accepted start, so the attempts are ended here.
    c.disconnectFromServer();
}

TEST_F(StartTheService, NoSystemdOnTheBus)
{
    CLocalConnectionController c(&settings);
    Window win;
    ConnectionStateController state(&win.parent, win.host);
    StateLayerWidget* layer = stopped(c, state);
    ASSERT_NE(layer, nullptr);
    auto* refusal = layer->findChild<QLabel*>("serviceRefusalLabel");
    QTest::mousePress(layer->findChild<QPushButton*>("restartServiceButton"), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return refusal->isVisibleTo(layer); }));
    // With nobody owning systemd's name, the reason is worded by the bus or its library. So only
    // the fixed beginning is compared, and the length shows that some reason follows it.
    EXPECT_TRUE(refusal->text().startsWith("The service could not be started: "));
    EXPECT_GT(refusal->text().size(), QString("The service could not be started: ").size());
}

}  // namespace
