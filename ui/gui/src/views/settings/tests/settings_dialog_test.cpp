// The settings dialog on a real settings file and a proxy signed in on a recording
// sink: what OK sends and stores, what it refuses, the lock covers, and pictures.
#include <settings_dialog.h>
#include <settings_alert_table_model.h>
#include <unlock_button.h>
#include <state/settings_lock.h>

#include <libplatform/authority/fake/fake_authority.h>

#include "../../../model/tests/wire.h"

#include <controls/basic_controls.h>
#include <service_settings_data.h>
#include <settings/local_settings.h>
#include <shell/testing/gui_test.h>

#include <libcore/time/clock.h>
#include <libpkt/types/pkt_type.h>

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTableView>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

namespace gs = ZV::Gui::Settings;
namespace pd = zorvane::libpkt::data;
namespace pp = zorvane::libpkt::proto;
namespace pt = zorvane::libpkt::types;

namespace {

// Finds a named widget of the dialog. A missing one is recorded with its name and null is
// returned, as ASSERT_NE needs a function without a return value.
template <typename T>
T* child(QWidget* dlg, const char* name)
{
    T* w = dlg->findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(w, nullptr) << name;
    return w;
}

// Answers the next modal dialog of that name from inside its own event loop.
void answerModal(const char* name, bool accept)
{
    const QString wanted = QString::fromLatin1(name);
    // Has to be set up before the step that opens the dialog: that step does not return until the
    // dialog is closed, and the timer fires from the dialog's own event loop. It polls until a
    // modal dialog of the wanted name is active and leaves others alone.
    auto* poll = new QTimer();
    QObject::connect(poll, &QTimer::timeout, poll, [poll, wanted, accept] {
        QWidget* m = QApplication::activeModalWidget();
        if (!m || m->objectName() != wanted)
            return;
        // Stopped before the dialog is answered, so one call answers one dialog. A test that
        // expects a second one has to call answerModal() again.
        poll->stop();
        poll->deleteLater();
        auto* d = qobject_cast<QDialog*>(m);
        if (accept)
            d->accept();
        else
            d->reject();
    });
    poll->start(10);
}

// A check box takes a click on its box or its text only.
void tick(QCheckBox* box) { QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(8, box->height() / 2)); }

// Key presses that carry any character, as an input method would send them.
void typeText(QWidget* w, const QString& text)
{
    // QTest::keyClicks() goes by ASCII keys and cannot type "é" or "密". Here the text of the event
    // carries the character and the key code is left unknown. One event is sent per UTF-16 unit,
    // which is a whole character for the texts used in these tests.
    for (const QChar ch : text)
        QTest::sendKeyEvent(QTest::Click, w, Qt::Key_unknown, QString(ch), Qt::NoModifier);
}

// Filters a list that was already taken from the link, so the same list can be searched for
// several packet types.
std::vector<CRecordingSink::Sent> ofType(const std::vector<CRecordingSink::Sent>& all, std::uint32_t type)
{
    std::vector<CRecordingSink::Sent> out;
    for (const auto& s : all)
        if (s.type == type)
            out.push_back(s);
    return out;
}

// Members are destroyed in reverse order: the link, then the store, and the directory last. A
// dialog is a local of its test and goes before them, which it needs because it holds plain
// pointers to the proxy and the store.
class SettingsDialog : public ::testing::Test {
protected:
    QTemporaryDir home;
    std::unique_ptr<CLocalSettings> store;
    wire::Signed link;

    void SetUp() override
    {
        ASSERT_TRUE(home.isValid());
        // Both variables point into the temporary directory before the store is created, so that
        // the settings file of whoever runs the tests is not used. They stay set after the test,
        // and the next SetUp() replaces them.
        qputenv("XDG_CONFIG_HOME", home.filePath("config").toLocal8Bit());
        qputenv("ZORVANE_ROOT", home.filePath("root").toLocal8Bit());
        store = std::make_unique<CLocalSettings>();
        store->load();
    }

    // The service's settings and alert handlers as a signed-in service reports them.
    void serviceReports(const pd::ctrl_service_settings_t& s)
    {
        // Feeds both replies the dialog's service tabs are filled from. The default idle timeout
        // of 600 differs from the 900 in usual(), so the two cannot be mixed up unnoticed.
        pp::service_settings_reply_t r;
        *r.mutable_settings() = s;
        r.mutable_defaults()->set_idle_timeout(600);
        ASSERT_TRUE(link.feed(pt::service_settings_reply_k, r));
        // A reply without handlers is still a report: the alerts are then known, and off.
        pp::alert_handlers_reply_t a;
        ASSERT_TRUE(link.feed(pt::alert_handlers_reply_k, a));
        // Drops what was sent up to here, so pressOk() returns what the dialog caused.
        link.sent();
    }
    // The common starting point: remote access, the allowed list and the administrator request are
    // off, the idle state is on and the port 7007 lies between 7000 and 8000. Tests change single
    // fields of it and expect just these differences in the request.
    static pd::ctrl_service_settings_t usual()
    {
        pd::ctrl_service_settings_t s;
        s.set_idle_state(pd::ctrl_service_settings_t::enabled_k);
        s.set_idle_timeout(900);
        s.set_remote_access(pd::ctrl_service_settings_t::disabled_k);
        s.set_white_list_state(pd::ctrl_service_settings_t::disabled_k);
        s.set_ask_admin_password(pd::ctrl_service_settings_t::disabled_k);
        auto* l = s.mutable_main_listener();
        l->set_port(7007);
        l->set_low_port(7000);
        l->set_high_port(8000);
        return s;
    }
    // The dialog has no parent, so the returned pointer is its one owner. The proxy may be null,
    // for a dialog without a service. Waiting for the active window matters to the tests that
    // type, since key handling depends on focus.
    std::unique_ptr<CSettingsDialog> open(CDataProxy* proxy)
    {
        auto d = std::make_unique<CSettingsDialog>(proxy, store.get(), nullptr);
        d->show();
        d->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(d.get()));
        return d;
    }
    // Returns what was sent since the link was last emptied, which includes packets from earlier
    // steps of the test. If OK brings up a question the click blocks until it is answered, so
    // answerModal() has to be called first.
    std::vector<CRecordingSink::Sent> pressOk(CSettingsDialog* d)
    {
        QTest::mouseClick(child<QPushButton>(d, "okButton"), Qt::LeftButton);
        return link.sent();
    }
    // Both steps are needed: the tab at index 1 is the server's, and its button then switches to
    // the remote access page.
    void toServerRemoteAccess(CSettingsDialog* d)
    {
        child<QTabWidget>(d, "tabWidget")->setCurrentIndex(1);
        QTest::mouseClick(child<QPushButton>(d, "serverRemoteAccessButton"), Qt::LeftButton);
    }
    // Expects exactly one settings request. Without one the test has already failed, and an empty
    // message is returned instead of reading past the end of the list.
    pp::service_settings_modify_request_t onlyModify(const std::vector<CRecordingSink::Sent>& sent)
    {
        const auto m = ofType(sent, pt::service_settings_modify_request_k);
        EXPECT_EQ(m.size(), 1u);
        return m.empty() ? pp::service_settings_modify_request_t()
                         : wire::parse<pp::service_settings_modify_request_t>(m[0].bytes);
    }
};

// Loading the widgets from the report must not count as an edit, neither for the settings nor for
// the alerts.
TEST_F(SettingsDialog, OkWithNothingChangedSendsNoSettings)
{
    serviceReports(usual());
    auto d = open(link.proxy.get());
    const auto sent = pressOk(d.get());
    EXPECT_TRUE(ofType(sent, pt::service_settings_modify_request_k).empty());
    EXPECT_TRUE(ofType(sent, pt::alert_handlers_modify_request_k).empty());
    EXPECT_FALSE(d->isVisible());
}

TEST_F(SettingsDialog, WithoutSettingsFromTheServiceTheServiceTabsAreOff)
{
    auto d = open(link.proxy.get());  // signed in, but nothing reported yet
    // Being signed in is not enough. Until the settings are reported the dialog behaves as if it
    // had no service, so defaults cannot be shown and then saved as if they were the service's
    // values.
    EXPECT_EQ(d->proxy(), nullptr);
    auto* tabs = child<QTabWidget>(d.get(), "tabWidget");
    EXPECT_FALSE(tabs->isTabEnabled(1));
    EXPECT_FALSE(tabs->isTabEnabled(2));
    EXPECT_FALSE(child<QWidget>(d.get(), "clientStartIdleCheckBox")->isVisible());
    EXPECT_FALSE(child<QWidget>(d.get(), "clientClearHistoryButton")->isVisible());
    EXPECT_TRUE(pressOk(d.get()).empty());
}

// Follows a password from the keys to the request and checks that it appears nowhere else on the
// way: not in the dialog's edits and labels, and not in the log.
TEST_F(SettingsDialog, RemoteAccessPortsAndANonAsciiPasswordReachTheService)
{
    serviceReports(usual());
    const QString password = QString::fromUtf8("Grüße-пароль-密码");
    QStringList logged;
    // qInstallMessageHandler() takes a plain function pointer, so the lambda may not capture. It
    // reaches the list through this static pointer instead.
    static QStringList* sink = nullptr;
    sink = &logged;
    const QtMessageHandler previous =
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& m) { sink->append(m); });

    auto d = open(link.proxy.get());
    toServerRemoteAccess(d.get());
    auto* remote = child<QCheckBox>(d.get(), "serverRemoteAccessCheckBox");
    tick(remote);
    ASSERT_TRUE(remote->isChecked());
    auto* change = child<QPushButton>(d.get(), "serverChangePasswordButton");
    ASSERT_TRUE(change->isEnabled());
    // The password dialog: typed twice, then OK.
    auto* poll = new QTimer();
    // Works like answerModal(), but types the password into both edits and clicks OK. The password
    // is copied into the lambda because it runs later, from the dialog's event loop.
    QObject::connect(poll, &QTimer::timeout, poll, [poll, password] {
        QWidget* m = QApplication::activeModalWidget();
        if (!m || m->objectName() != "changePasswordDialog")
            return;
        poll->stop();
        poll->deleteLater();
        typeText(m->findChild<QLineEdit*>("passwordEdit"), password);
        typeText(m->findChild<QLineEdit*>("confirmEdit"), password);
        QTest::mouseClick(m->findChild<QPushButton*>("okButton"), Qt::LeftButton);
    });
    // Started before the button is pressed, because the press does not come back until the
    // password dialog has been closed.
    poll->start(10);
    QTest::mousePress(change, Qt::LeftButton);
    QTest::mouseRelease(change, Qt::LeftButton);
    // The password is shown nowhere in the dialog.
    for (QLineEdit* e : d->findChildren<QLineEdit*>())
        EXPECT_FALSE(e->text().contains(password)) << e->objectName().toStdString();
    for (QLabel* l : d->findChildren<QLabel*>())
        EXPECT_FALSE(l->text().contains(password)) << l->objectName().toStdString();

    child<QTabWidget>(d.get(), "tabWidget")->setCurrentIndex(1);
    QTest::mouseClick(child<QPushButton>(d.get(), "serverGeneralButton"), Qt::LeftButton);
    auto* port = child<QLineEdit>(d.get(), "serverDefaultPortEdit");
    port->selectAll();
    QTest::keyClicks(port, "7010");
    EXPECT_EQ(port->text(), "7010");

    const auto req = onlyModify(pressOk(d.get()));
    // Put back before the end of the test, as the installed handler writes to the local list
    // through the static pointer.
    qInstallMessageHandler(previous);
    EXPECT_EQ(req.settings().remote_access(), pd::ctrl_service_settings_t::enabled_k);
    // What reaches the service is the hash of the password and not its text.
    EXPECT_EQ(req.settings().password(), hashRemoteAccessPassword(password));
    EXPECT_EQ(req.settings().main_listener().port(), 7010u);
    // A field that was not edited is left out of the request, so it cannot overwrite what the
    // service has.
    EXPECT_FALSE(req.settings().main_listener().has_low_port());
    EXPECT_FALSE(req.settings().has_idle_state());
    for (const QString& m : logged)
        EXPECT_FALSE(m.contains(password));
}

TEST_F(SettingsDialog, PortEditsRefuseOutOfRangeWithAMessage)
{
    serviceReports(usual());
    auto d = open(link.proxy.get());
    child<QTabWidget>(d.get(), "tabWidget")->setCurrentIndex(1);
    auto* edit = child<QLineEdit>(d.get(), "serverLowPortEdit");
    auto* message = child<QLabel>(d.get(), "serverPortMessageLabel");
    struct Case {
        const char* typed;
        const char* held;
        bool message;  // after the last key: a refused key shows it, an accepted one clears it
    };
    // The edit judges each key by the text it would give. "65536" stops at 6553, because the last
    // 6 would exceed 65535. A lone 0 is refused and the edit stays empty. In "07000" the leading 0
    // is refused in the same way, and the accepted keys after it clear the message.
    const Case cases[] = {
        {"0", "", true},          {"65536", "6553", true}, {"65535", "65535", false}, {"1", "1", false},
        {"07000", "7000", false}, {"7000a", "7000", true}, {"99999", "9999", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        // The edit and the message are emptied for each case, so a message left by the case before
        // cannot pass for a new one.
        edit->clear();
        message->clear();
        QTest::keyClicks(edit, c.typed);
        EXPECT_EQ(edit->text(), c.held);
        EXPECT_EQ(!message->text().isEmpty(), c.message);
    }
    // An emptied port is not sent; the others keep their values.
    edit->clear();
    const auto sent = pressOk(d.get());
    // The service reported 7000 for this port. The empty edit must be taken as no change and not
    // as port 0.
    EXPECT_TRUE(ofType(sent, pt::service_settings_modify_request_k).empty());
}

TEST_F(SettingsDialog, TypedAllowedAddresses)
{
    serviceReports(usual());
    auto d = open(link.proxy.get());
    toServerRemoteAccess(d.get());
    // The list's widgets are used with both boxes ticked: remote access first, then the allowed
    // list.
    tick(child<QCheckBox>(d.get(), "serverRemoteAccessCheckBox"));
    tick(child<QCheckBox>(d.get(), "serverEnableWhiteListCheckBox"));
    auto* edit = child<QLineEdit>(d.get(), "serverWhiteItemEdit");
    auto* add = child<QPushButton>(d.get(), "serverAddWhiteListItemButton");
    auto* list = child<QTableWidget>(d.get(), "serverWhiteList");
    auto* message = child<QLabel>(d.get(), "serverAddressMessageLabel");
    ASSERT_TRUE(edit->isEnabled());

    struct Case {
        const char* typed;
        const char* held;   // what the edit's validator lets through
        bool addEnabled;    // before Return
        const char* added;  // the row Return adds, or null when refused with a message
    };
    const Case cases[] = {
        {"192.168.1.20", "192.168.1.20", true, "192.168.1.20"},
        {"192.168.1.", "192.168.1.", false, nullptr},
        {"2001:db8::1", "2001:db8::1", true, "2001:db8::1"},
        {"2001:0DB8:0:0:0:0:0:2", "2001:0DB8:0:0:0:0:0:2", true, "2001:db8::2"},
        {"10.0.0.0/8", "10.0.0.08", false, nullptr},
        {"fe80::1%eth0", "fe80::1e0", true, "fe80::1e0"},
        {"::", "::", false, nullptr},
        {"300.1.1.1", "3001", false, nullptr},
    };
    int rows = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        edit->clear();
        QTest::keyClicks(edit, c.typed);
        EXPECT_EQ(edit->text(), c.held);
        EXPECT_EQ(add->isEnabled(), c.addEnabled);
        QTest::keyClick(edit, Qt::Key_Return);
        EXPECT_TRUE(d->isVisible());  // Return adds, it does not press OK
        if (c.added) {
            // The count goes up just for the accepted cases, so a refused address that slips into
            // the list fails at its own case.
            ASSERT_EQ(list->rowCount(), ++rows);
            EXPECT_EQ(list->item(rows - 1, 0)->text(), c.added);
            EXPECT_TRUE(edit->text().isEmpty());
            EXPECT_TRUE(message->text().isEmpty());
        } else {
            EXPECT_EQ(list->rowCount(), rows);
            EXPECT_FALSE(message->text().isEmpty());
            // A refused text stays in the edit, so the user can correct it instead of typing it
            // again.
            EXPECT_EQ(edit->text(), c.held);
        }
    }
    const auto req = onlyModify(pressOk(d.get()));
    EXPECT_EQ(req.settings().white_list_state(), pd::ctrl_service_settings_t::enabled_k);
    // Four of the eight typed addresses were accepted, and the request must hold exactly those.
    ASSERT_EQ(req.settings().white_list().addrs_size(), rows);
    EXPECT_EQ(req.settings().white_list().addrs(0).ipv4(), 0x1401A8C0u);
    EXPECT_EQ(req.settings().white_list().addrs(1).family(), pd::ip_addr_t::ipv6_k);
}

TEST_F(SettingsDialog, AnEmptyAllowedListWarnsBeforeItLocksEveryoneOut)
{
    serviceReports(usual());
    auto d = open(link.proxy.get());
    toServerRemoteAccess(d.get());
    tick(child<QCheckBox>(d.get(), "serverRemoteAccessCheckBox"));
    tick(child<QCheckBox>(d.get(), "serverEnableWhiteListCheckBox"));

    // Called before OK, because the click does not return while the question is open.
    answerModal("emptyAllowedListConfirmDialog", false);
    // A refusal at this point sends nothing at all, not even the remote access change, and the
    // dialog stays open with the edits in it.
    EXPECT_TRUE(pressOk(d.get()).empty());
    EXPECT_TRUE(d->isVisible());

    // The first call ended with its one answer, so the second OK needs a new one.
    answerModal("emptyAllowedListConfirmDialog", true);
    const auto req = onlyModify(pressOk(d.get()));
    EXPECT_FALSE(d->isVisible());
    EXPECT_EQ(req.settings().white_list_state(), pd::ctrl_service_settings_t::enabled_k);
}

// Removing a server ends its connection, and here the dialog is showing that server's own
// settings. OK therefore has to send the service's changes before it takes the server out of the
// store.
TEST_F(SettingsDialog, RemovingTheServerWhoseSettingsAreOpenWritesTheServiceFirst)
{
    gs::RemoteServer r;
    r.set_name("office");
    r.set_host("192.0.2.10");
    r.set_password_hash(hashRemoteAccessPassword("x"));
    // The store's own entry. The signal handler below compares addresses with it to recognise this
    // server.
    const gs::RemoteServer* stored = store->addServer(r);
    serviceReports(usual());
    CDataProxy* proxy = link.proxy.get();
    auto d = open(proxy);
    // The root manager drops the connection, and its proxy, when its server goes.
    std::vector<CRecordingSink::Sent> beforeRemoval;
    // With the dialog as context the connection ends when the dialog is destroyed. The order
    // inside matters: the packets are taken while the link is whole, the dialog is told to let go
    // of the proxy, and the proxy is destroyed last, so the dialog is not left with a dangling
    // pointer.
    QObject::connect(store.get(), &CLocalSettings::serverRemoving, d.get(), [&](const gs::RemoteServer* s) {
        if (s != stored)
            return;
        beforeRemoval = link.sent();
        d->connectionGone(proxy);
        link.proxy.reset();
    });
    QTest::mouseClick(child<QPushButton>(d.get(), "clientRemoteServerButton"), Qt::LeftButton);
    tick(child<QCheckBox>(d.get(), "clientTrayPopupsCheckBox"));
    child<QTableView>(d.get(), "clientRemoteServersView")->setFocus();
    QTest::keyClick(child<QTableView>(d.get(), "clientRemoteServersView"), Qt::Key_Delete);
    EXPECT_EQ(store->servers().size(), 1u);  // only OK removes it
    child<QTabWidget>(d.get(), "tabWidget")->setCurrentIndex(0);
    QTest::mouseClick(child<QPushButton>(d.get(), "clientGeneralButton"), Qt::LeftButton);
    tick(child<QCheckBox>(d.get(), "clientStartIdleCheckBox"));
    // Clicked directly and not through pressOk(), since the packets of interest are taken in the
    // signal handler, at the moment of the removal.
    QTest::mouseClick(child<QPushButton>(d.get(), "okButton"), Qt::LeftButton);

    EXPECT_TRUE(store->servers().empty());
    EXPECT_EQ(d->proxy(), nullptr);
    // The list was filled when the removal was announced, so finding the request in it proves the
    // order. The service reported the idle state as on, and one click on the box makes it off.
    const auto req = onlyModify(beforeRemoval);
    EXPECT_EQ(req.settings().idle_state(), pd::ctrl_service_settings_t::disabled_k);
}

// The store can change behind an open dialog. OK must write the fields the user edited and leave
// alone a certificate that arrived meanwhile.
TEST_F(SettingsDialog, APinLearntWhileTheDialogIsOpenSurvivesOkAndForgetDropsIt)
{
    gs::RemoteServer r;
    r.set_name("office");
    r.set_host("192.0.2.10");
    r.set_password_hash(hashRemoteAccessPassword("x"));
    r.set_enabled(true);
    const gs::RemoteServer* stored = store->addServer(r);
    // 64 characters, the length of a SHA-256 digest in hex.
    const std::string pin(64, 'a');

    auto d = open(nullptr);
    QTest::mouseClick(child<QPushButton>(d.get(), "clientRemoteServerButton"), Qt::LeftButton);
    auto* name = child<QLineEdit>(d.get(), "clientRemoteServerNameEdit");
    ASSERT_TRUE(name->isEnabled());
    name->selectAll();
    QTest::keyClicks(name, "head office");
    // Set after the dialog has read the server and after the name was edited. If OK wrote back the
    // whole entry as it was when opened, this value would be lost.
    store->setServerCertificate(stored, pin);  // the first sign-in, accepted meanwhile
    QTest::mouseClick(child<QPushButton>(d.get(), "okButton"), Qt::LeftButton);
    ASSERT_EQ(store->servers().size(), 1u);
    EXPECT_EQ(store->servers().front().name(), "head office");
    EXPECT_EQ(store->servers().front().cert_sha256(), pin);

    auto again = open(nullptr);
    QTest::mouseClick(child<QPushButton>(again.get(), "clientRemoteServerButton"), Qt::LeftButton);
    auto* fingerprint = child<QLabel>(again.get(), "clientRemoteServerCertLabel");
    // Shown in upper case and in groups of four characters, while the store keeps the plain lower
    // case string.
    EXPECT_TRUE(fingerprint->text().startsWith("AAAA AAAA"));
    zvgui_test::savePicture(again->grab().toImage(), "settings_client_remote_server.png");
    auto* forget = child<QPushButton>(again.get(), "clientRemoteServerForgetCertButton");
    ASSERT_TRUE(forget->isEnabled());
    QTest::mouseClick(forget, Qt::LeftButton);
    EXPECT_FALSE(forget->isEnabled());
    QTest::mouseClick(child<QPushButton>(again.get(), "okButton"), Qt::LeftButton);
    // Forgetting removes the field itself and does not store an empty value, and the rest of the
    // entry keeps its values.
    EXPECT_FALSE(store->servers().front().has_cert_sha256());
    EXPECT_EQ(store->servers().front().name(), "head office");
}

// Adds a server by hand without a proxy. The box that enables it can be ticked once name, address
// and password are filled in.
TEST_F(SettingsDialog, RemoteServerEditorStoresAddressPortAndDigest)
{
    auto d = open(nullptr);
    QTest::mouseClick(child<QPushButton>(d.get(), "clientRemoteServerButton"), Qt::LeftButton);
    // With no server in the list there is nothing to edit, so the editor is covered until one is
    // added.
    EXPECT_TRUE(child<QWidget>(d.get(), "clientRemoteServerDisableWidget")->isVisible());
    QTest::mouseClick(child<QPushButton>(d.get(), "clientAddNewServerButton"), Qt::LeftButton);
    EXPECT_FALSE(child<QWidget>(d.get(), "clientRemoteServerDisableWidget")->isVisible());
    auto* enabled = child<QCheckBox>(d.get(), "clientRemoteServerEnabled");
    EXPECT_FALSE(enabled->isEnabled());
    QTest::keyClicks(child<QLineEdit>(d.get(), "clientRemoteServerNameEdit"), "lab");
    QTest::keyClicks(child<QLineEdit>(d.get(), "clientRemoteServerAddrEdit"), "192.168.1.20:8000");
    // The spaces around the password are there on purpose: the stored text has to come out without
    // them.
    typeText(child<QLineEdit>(d.get(), "clientRemoteServerPassEdit"), QString::fromUtf8(" sécret "));
    ASSERT_TRUE(enabled->isEnabled());
    tick(enabled);
    QTest::mouseClick(child<QPushButton>(d.get(), "okButton"), Qt::LeftButton);
    ASSERT_EQ(store->servers().size(), 1u);
    const gs::RemoteServer& s = store->servers().front();
    EXPECT_EQ(s.name(), "lab");
    EXPECT_EQ(s.host(), "192.168.1.20");
    EXPECT_FALSE(s.default_port());
    EXPECT_EQ(s.port(), 8000);
    // As typed, until a sign-in gives the server's own key; no digest that works elsewhere.
    EXPECT_EQ(s.entered_password(), std::string("sécret"));
    EXPECT_FALSE(s.has_password_hash());
    EXPECT_TRUE(s.enabled());
}

TEST_F(SettingsDialog, OkWhileTheServiceIsGoneReachesItAfterTheReconnect)
{
    serviceReports(usual());
    auto d = open(link.proxy.get());
    link.proxy->onSessionClosed();
    tick(child<QCheckBox>(d.get(), "clientStartIdleCheckBox"));
    EXPECT_TRUE(pressOk(d.get()).empty());
    // With the session closed nothing can be sent, so the change has to wait in the proxy instead
    // of being dropped.
    EXPECT_TRUE(link.proxy->serviceSettings()->hasChanges());

    auto next = std::make_shared<CRecordingSink>();
    link.proxy->onSessionStarted(next);
    pp::service_settings_reply_t r;
    *r.mutable_settings() = usual();
    // The new session reports the old settings again, with the idle state still on. The waiting
    // change must survive this reply and not be overwritten by it.
    ASSERT_TRUE(link.proxy->onPacket(next, pt::service_settings_reply_k, r.SerializeAsString()));
    // Empties the new sink of what the session start and the reply caused, so that the next take()
    // holds just the result of the commit.
    next->take();
    link.proxy->commitChanges();
    const auto req = onlyModify(next->take());
    EXPECT_EQ(req.settings().idle_state(), pd::ctrl_service_settings_t::disabled_k);
}

TEST_F(SettingsDialog, ClearSendsItsRequestOnlyWhenConfirmed)
{
    // Gives the test a fixed time, in milliseconds, so that the time in the request can be
    // compared exactly.
    zorvane::libcore::clock::manual_clock_t clock(1'800'000'000'000);
    serviceReports(usual());
    auto d = open(link.proxy.get());
    auto* combo = child<QComboBox>(d.get(), "clientClearHistoryCombo");
    combo->setCurrentIndex(2);  // keep last day
    auto* clear = child<QPushButton>(d.get(), "clientClearHistoryButton");

    answerModal("clearHistoryConfirmDialog", false);
    QTest::mousePress(clear, Qt::LeftButton);
    QTest::mouseRelease(clear, Qt::LeftButton);
    // Taking the packets here also empties the link, so the count after the second try belongs to
    // that try alone.
    EXPECT_TRUE(ofType(link.sent(), pt::clear_data_request_k).empty());

    answerModal("clearHistoryConfirmDialog", true);
    QTest::mousePress(clear, Qt::LeftButton);
    QTest::mouseRelease(clear, Qt::LeftButton);
    const auto sent = ofType(link.sent(), pt::clear_data_request_k);
    ASSERT_EQ(sent.size(), 1u);
    // The request is in seconds: 1800000000 less one day of 86400 is 1799913600. Data before that
    // moment is to be cleared.
    EXPECT_EQ(wire::parse<pp::clear_data_request_t>(sent[0].bytes).clear_before(), 1'800'000'000u - 86400u);
}

// Runs the same steps with the request off and on, so each cover is checked for being absent as
// well as for being present.
TEST_F(SettingsDialog, TheAdministratorPasswordRequestLocksTheProtectedAreas)
{
    for (const bool on : {false, true}) {
        SCOPED_TRACE(on);
        auto s = usual();
        s.set_ask_admin_password(on ? pd::ctrl_service_settings_t::enabled_k : pd::ctrl_service_settings_t::disabled_k);
        serviceReports(s);
        auto d = open(link.proxy.get());
        auto* button = child<ZVUnlockButton>(d.get(), "clientUnlockButton");
        EXPECT_EQ(button->isVisible(), on);
        EXPECT_EQ(child<QWidget>(d.get(), "clientLockWidget")->isVisible(), on);
        // The option is itself under the lock: otherwise it could be switched off without the
        // password.
        EXPECT_EQ(child<QCheckBox>(d.get(), "clientAskAdminPassCheckBox")->isEnabled(), !on);
        toServerRemoteAccess(d.get());
        EXPECT_EQ(child<QWidget>(d.get(), "lockWidget")->isVisible(), on);
        EXPECT_EQ(child<QCheckBox>(d.get(), "serverRemoteAccessCheckBox")->isEnabled(), !on);
        // Unlocking by hand, then a change of tab locks again.
        child<ZVUnlockButton>(d.get(), "unLockButton")->setLocked(false);
        EXPECT_TRUE(child<QCheckBox>(d.get(), "serverRemoteAccessCheckBox")->isEnabled());
        // Leaving the tab and coming back must undo the unlocking. With the request off there is
        // no lock to return to, so the cover stays away in both directions.
        child<QTabWidget>(d.get(), "tabWidget")->setCurrentIndex(0);
        child<QTabWidget>(d.get(), "tabWidget")->setCurrentIndex(1);
        EXPECT_EQ(child<QWidget>(d.get(), "lockWidget")->isVisible(), on);
        if (on)
            zvgui_test::savePicture(d->grab().toImage(), "settings_server_remote_access_locked.png");
    }
}

// The lock that cannot ask says so under the tabs, in the system's words; the next try
// takes the line away until its own answer. The option reads as a Linux user says it.
TEST_F(SettingsDialog, ALockThatCannotAskSaysWhyAndHowToMendIt)
{
    auto s = usual();
    s.set_ask_admin_password(pd::ctrl_service_settings_t::enabled_k);
    serviceReports(s);
    auto d = open(link.proxy.get());
    // Elided to the box's room, whole in its tool tip.
    auto* ask = child<QCheckBox>(d.get(), "clientAskAdminPassCheckBox");
    EXPECT_EQ(ask->toolTip().isEmpty() ? ask->text() : ask->toolTip(),
              "Ask for an administrator's password before changing settings");
    // A lock made for this test, with answers queued in the fake. It is given to the button in
    // place of the shared instance, so other tests do not see these answers.
    auto fake = std::make_shared<zorvane::libplatform::authority::fake_authority_t>();
    CSettingsLock lock(fake);
    auto* button = child<ZVUnlockButton>(d.get(), "clientUnlockButton");
    button->setSettingsLock(&lock);
    auto* line = child<QLabel>(d.get(), "lockProblemLabel");
    EXPECT_FALSE(line->isVisible());

    fake->push(zorvane::libplatform::authority::answer_e::failed_k,
               "The name org.freedesktop.PolicyKit1 was not provided by any .service files");
    QTest::mouseClick(button, Qt::LeftButton);
    // The answer comes through the event loop and not within the click, so the line is waited for.
    ASSERT_TRUE(zvgui_test::waitFor([&] { return line->isVisible(); }));
    // The raw message names a D-Bus service. The line turns it into something the user can act on,
    // and the tool tip holds the whole sentence even when the label is too narrow for it.
    EXPECT_EQ(line->toolTip(), "Cannot unlock: polkit is not running. Install the package polkitd, then try again.");
    EXPECT_TRUE(button->isLocked());
    EXPECT_TRUE(child<QWidget>(d.get(), "clientLockWidget")->isVisible());
    zvgui_test::savePicture(d->grab().toImage(), "settings_lock_cannot_ask.png");

    // Dismissed: no line.
    fake->push(zorvane::libplatform::authority::answer_e::cancelled_k, "dismissed");
    QSignalSpy answered(&lock, &CSettingsLock::answered);
    QTest::mouseClick(button, Qt::LeftButton);
    // Checked right after the click and before the answer: the old problem must be gone as soon as
    // a new try starts, not when it ends.
    EXPECT_FALSE(line->isVisible());
    ASSERT_TRUE(answered.wait(10000));
    EXPECT_FALSE(line->isVisible());
    // Dismissing the question is the user's choice and no problem to report, but it does not
    // unlock either.
    EXPECT_TRUE(button->isLocked());

    // Granted: unlocked, no line.
    fake->push(zorvane::libplatform::authority::answer_e::granted_k);
    QTest::mouseClick(button, Qt::LeftButton);
    ASSERT_TRUE(zvgui_test::waitFor([&] { return !button->isLocked(); }));
    EXPECT_FALSE(line->isVisible());
}

// The dialog can be opened for one kind of alert, by its handler id. It must then start on the
// security tab with that handler's row current.
TEST_F(SettingsDialog, OpenedForAnAlertKindShowsTheSecurityTabOnItsRow)
{
    serviceReports(usual());
    for (const int id : {8, 4, 3}) {  // 3: no handler has it, the first row stays
        SCOPED_TRACE(id);
        CSettingsDialog d(link.proxy.get(), store.get(), id, nullptr);
        d.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&d));
        EXPECT_EQ(child<QTabWidget>(&d, "tabWidget")->currentWidget()->objectName(), "alertsTab");
        auto* view = child<QTableView>(&d, "alertsTableView");
        const int shown = view->currentIndex().data(CSettingsAlertTableModel::IdRole).toInt();
        // For an id without a row the expected value is read from the first row instead of being
        // written out, so the check holds if the order of the rows changes.
        EXPECT_EQ(shown, id == 3 ? view->model()->index(0, 0).data(CSettingsAlertTableModel::IdRole).toInt() : id);
        if (id == 8)
            zvgui_test::savePicture(d.grab().toImage(), "settings_security_bandwidth.png");
        // The tab fits its page: nothing of the details panel lies beyond the page's edge.
        auto* page = child<QWidget>(&d, "alertsTab");
        for (const char* name : {"alertsLeftPanel", "alertsRightPanel", "alertDetailsStackedWidget", "alertDescription",
                                 "otExcludeLocalCheckBox"}) {
            auto* w = child<QWidget>(&d, name);
            // Each widget's rectangle is taken in the page's coordinates, since the widgets have
            // different parents. contains() then requires the whole rectangle to lie within the
            // page, not just a corner of it.
            const QRect onPage(w->mapTo(page, QPoint(0, 0)), w->size());
            EXPECT_TRUE(page->rect().contains(onPage))
                << name << " at " << onPage.x() << "+" << onPage.width() << " on a page " << page->width() << " wide";
        }
    }
}

// Every picture the dialog's forms and views name is in the resources: a missing one
// draws nothing (the Server tab had no icon).
TEST_F(SettingsDialog, ThePicturesItNamesExist)
{
    // The names are spelled as in the resources, "radionutton" included. A corrected spelling here
    // alone would find no picture. QPixmap gives no error for a missing file, it is just null.
    for (const char* path : {":/Shared/Main16x16.png", ":/SettingsDialog/monitor.png", ":/SettingsDialog/on.png",
                             ":/SettingsDialog/off.png", ":/SettingsDialog/all_on.png", ":/SettingsDialog/all_off.png",
                             ":/SettingsDialog/alert_radionutton_on.png", ":/SettingsDialog/alert_radionutton_off.png",
                             ":/SettingsDialog/close_transparent.png"})
        EXPECT_FALSE(QPixmap(QString::fromLatin1(path)).isNull()) << path;
    serviceReports(usual());
    CSettingsDialog d(link.proxy.get(), store.get(), nullptr);
    auto* tabs = child<QTabWidget>(&d, "tabWidget");
    // An icon made from a missing file still looks like an icon, so the test asks for its 16 by 16
    // picture, which is null when there is nothing to draw.
    for (const char* tab : {"clientTab", "serverTab"})
        EXPECT_FALSE(tabs->tabIcon(tabs->indexOf(child<QWidget>(&d, tab))).pixmap(16, 16).isNull()) << tab;
}

TEST_F(SettingsDialog, Pictures)
{
    auto s = usual();
    s.set_remote_access(pd::ctrl_service_settings_t::enabled_k);
    s.set_white_list_state(pd::ctrl_service_settings_t::enabled_k);
    *s.mutable_white_list()->add_addrs() = wire::v4("192.168.1.20");
    *s.mutable_white_list()->add_addrs() = wire::v6("2001:db8::1");
    // The settings fill the edits and the list. The state sent next is a separate message with
    // what the service is doing now, and Server Info reads from it.
    serviceReports(s);
    pp::service_state_update_t state;
    state.mutable_data()->mutable_remote_listener()->set_port(7007);
    state.mutable_data()->mutable_remote_listener()->set_type(pd::ctrl_listener_info_t::main_k);
    state.mutable_data()->mutable_remote_listener()->set_state(pd::ctrl_listener_info_t::state_t::listening_k);
    state.mutable_data()->mutable_remote_clients()->set_count(1);
    ASSERT_TRUE(link.feed(pt::service_state_update_k, state));

    auto d = open(link.proxy.get());
    // savePicture() returns a name that is printed at the end of the test, so whoever runs it can
    // find the pictures.
    const QString client = zvgui_test::savePicture(d->grab().toImage(), "settings_client_general.png");
    child<QTabWidget>(d.get(), "tabWidget")->setCurrentIndex(1);
    EXPECT_EQ(child<QLabel>(d.get(), "serverRemoteAccessStateLabel")->text(), "Allowed");
    EXPECT_EQ(child<QLabel>(d.get(), "serverClientsOnlineLabel")->text(), "1");
    const QString server = zvgui_test::savePicture(d->grab().toImage(), "settings_server_general.png");
    QTest::mouseClick(child<QPushButton>(d.get(), "serverRemoteAccessButton"), Qt::LeftButton);
    EXPECT_TRUE(child<QWidget>(d.get(), "sslInfoPanel")->isVisible());
    // The two addresses come from the service's report this time and not from typing, one IPv4 and
    // one IPv6.
    EXPECT_EQ(child<QTableWidget>(d.get(), "serverWhiteList")->rowCount(), 2);
    const QString access = zvgui_test::savePicture(d->grab().toImage(), "settings_server_remote_access.png");
    std::printf("pictures: %s %s %s\n", qPrintable(client), qPrintable(server), qPrintable(access));
}

}  // namespace

namespace {

// With remote access off the main listener is closed and the service reports no state of it:
// Server Info says so rather than showing blank values.
TEST_F(SettingsDialog, ServerInfoSaysOffWhileRemoteAccessIsOff)
{
    auto s = usual();
    // Already off in usual(), and set again here because the test is about this value.
    s.set_remote_access(pd::ctrl_service_settings_t::disabled_k);
    serviceReports(s);
    pp::service_state_update_t state;
    // The update has a client count and no listener, which is what the service sends while the
    // listener is closed. The port label must then read "off" and the count a plain 0.
    state.mutable_data()->mutable_remote_clients()->set_count(0);
    ASSERT_TRUE(link.feed(pt::service_state_update_k, state));

    auto d = open(link.proxy.get());
    child<QTabWidget>(d.get(), "tabWidget")->setCurrentIndex(1);
    EXPECT_EQ(child<QLabel>(d.get(), "serverListeningPortLabel")->text(), "off");
    EXPECT_EQ(child<QLabel>(d.get(), "serverRemoteAccessStateLabel")->text(), "Not allowed");
    EXPECT_EQ(child<QLabel>(d.get(), "serverClientsOnlineLabel")->text(), "0");
}

}  // namespace
