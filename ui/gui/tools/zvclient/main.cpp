// zvclient: signs in to a ZvWarden (the local one, or a remote server with a
// password) through the desktop program's link and data model, waits for the
// replies and prints what the stores hold.
//
//   zvclient [--password PASSWORD] [--wait SECONDS]
//   zvclient --remote HOST [--port N] --password PASSWORD [--accept-new-certificate] [--wait SECONDS]
//   zvclient --enable-remote-access PASSWORD   (local: switches the service's remote access on)
//
// Lines: "state <n>", "error <code>", "certificate-unknown <fp>",
// "certificate-changed <fp>", then "app", "flow", "traffic", "host", "alert" lines.
// Remote servers are kept (with their pinned certificate) in the program's settings file.
#include "connection_controller.h"

#include "alerts_data.h"
#include "apps_data.h"
#include "data_proxy.h"
#include "firewall_data.h"
#include "flows_data.h"
#include "service_settings_data.h"
#include "settings/local_settings.h"

#include <libcore/time/clock.h>
#include <libpkt/proto/common/common.pb.h>

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QTimer>

#include <cstdio>
#include <map>
#include <memory>

namespace {

// Host names, paths and descriptions come from the service as it has them: a
// control or format character is written as \xNN or \uNNNN (a backslash as \\),
// so that each record stays one line and nothing reaches the terminal as a command.
QString printable(const QString& text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        const ushort u = c.unicode();
        // Doubling the backslash keeps a literal "\x0a" in a name distinct from an escaped line
        // feed.
        if (u == '\\')
            out += QStringLiteral("\\\\");
        else if (u < 0x80 && (u < 0x20 || u == 0x7F))
            out += QStringLiteral("\\x%1").arg(u, 2, 16, QLatin1Char('0'));
        else if (c.category() == QChar::Other_Control || c.category() == QChar::Other_Format ||
                 c.category() == QChar::Separator_Line || c.category() == QChar::Separator_Paragraph)
            out += QStringLiteral("\\u%1").arg(u, 4, 16, QLatin1Char('0'));
        else
            out += c;
    }
    return out;
}

// Output lines go through here, so callers need not escape anything. The closing newline is
// written separately because printable() would escape it, and the flush lets a program reading
// through a pipe see each line at once.
void print(const QString& line)
{
    std::fputs(printable(line).toUtf8().constData(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// Prints what the stores hold at this moment, without waiting for more replies, so the caller
// decides how long they get to fill.
void dump(CDataProxy& proxy)
{
    // Filled by the app loop and read by the traffic lines further down, so that loop has to come
    // first.
    std::map<std::int32_t, QString> names;
    std::deque<std::int32_t> ids;
    proxy.apps()->appsAfter(0, ids);
    for (std::int32_t id : ids) {
        AppDescriptor d;
        // Negative ids and ids without a description get no app line, and thus no entry in names.
        if (id < 0 || !proxy.findApp(id, d))
            continue;
        names[id] = d.displayName();
        print(QStringLiteral("app %1 %2 path=%3").arg(id).arg(d.displayName(), d.path));
    }
    const CFirewallData* fw = proxy.firewall();
    print(QStringLiteral("firewall enabled %1 mode %2").arg(int(fw->isEnabled())).arg(fw->serviceMode()));
    // Goes over all ids again, so an app without an app line can still have a rule line. The sign
    // test must come before the cast, which would turn -1 into 4294967295.
    for (std::int32_t id : ids)
        if (id >= 0 && fw->isAppBlocked(std::uint32_t(id)))
            print(QStringLiteral("rule app %1 block").arg(id));
    for (const auto& f : proxy.flows()->flows()) {
        const IpAdress remote(f.flow().remote().host().addr());
        print(QStringLiteral("flow %1 app %2 remote %3:%4 bytes %5 %6")
                  .arg(f.flow().id())
                  .arg(f.app_id())
                  .arg(remote.toString())
                  .arg(f.flow().remote().port())
                  .arg(f.bytes_a())
                  .arg(f.bytes_b()));
    }
    // Both statistics below cover the last 3600 seconds; the end lies one second past now.
    const std::int64_t now = zorvane::libcore::clock::wall_seconds();
    AppsStatistics apps;
    proxy.appsInRange(now - 3600, now + 1, apps, {-1, -1, 3}, 4, false);
    // An app missing from names is printed with its number in place of a name.
    for (const auto& r : apps.rows)
        print(QStringLiteral("traffic app %1 %2 bytes %3 %4")
                  .arg(r.id)
                  .arg(names.count(static_cast<std::int32_t>(r.id)) ? names[static_cast<std::int32_t>(r.id)]
                                                                    : QString::number(r.id))
                  .arg(r.firstBytes)
                  .arg(r.secondBytes));
    AppHostsStatistics hosts;
    proxy.appsStatistics(now - 3600, now + 1, hosts, true, -1, -1, false, 4, false);
    for (const auto& r : hosts.rows)
        for (const auto& h : r.hosts)
            print(QStringLiteral("host app %1 %2 %3 bytes %4 %5")
                      .arg(r.id)
                      .arg(QString::fromStdString(h.host), h.address.toString())
                      .arg(h.firstBytes)
                      .arg(h.secondBytes));
    // The result is tested for each index, since alertAt() can come back empty; such an entry is
    // skipped.
    for (std::size_t i = 0; i < proxy.alerts()->count(); ++i)
        if (const auto a = proxy.alerts()->alertAt(i))
            print(QStringLiteral("alert %1 type %2 time %3 flags %4")
                      .arg(a->id())
                      .arg(static_cast<int>(a->type()))
                      .arg(a->time())
                      .arg(a->flags()));
    // Tells a reader that the dump is complete; a run that ends on an error does not print it.
    print(QStringLiteral("end"));
}

// Finds the record by exact host text and port, or adds one. The returned pointer refers to a
// record kept by the settings, so they must outlive its use.
const ZV::Gui::Settings::RemoteServer* recordFor(CLocalSettings& settings, const QString& host, int port,
                                                 const QString& password)
{
    // Without --password the record signs in with what it keeps (the server's key,
    // or the digest of files of before SCRAM).
    for (const auto& r : settings.servers())
        if (QString::fromStdString(r.host()) == host && r.port() == port) {
            // Without a password the stored record is used untouched, its enabled flag included.
            // Otherwise a copy is changed and handed to updateServer(), as the list is only read
            // here.
            if (!password.isEmpty()) {
                auto copy = r;
                copy.set_entered_password(password.toStdString());
                copy.set_enabled(true);
                settings.updateServer(&r, copy);
            }
            return &r;
        }
    // The host also serves as the name. The port is stored explicitly, with the default flag off,
    // even when it is 7007.
    ZV::Gui::Settings::RemoteServer r;
    r.set_name(host.toStdString());
    r.set_host(host.toStdString());
    r.set_default_port(false);
    r.set_port(port);
    r.set_entered_password(password.toStdString());
    r.set_enabled(true);
    return settings.addServer(r);
}

}  // namespace

// Picks a remote or local controller, connects the handlers and only then calls connect(), so that
// no early signal is missed. The handlers end the event loop, and their code becomes the exit
// status: 0 when done, 2 for an error, 3 for an unknown certificate, 4 for a changed one.
int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("zvclient"));
    QCommandLineParser cli;
    cli.addHelpOption();
    const QCommandLineOption remote("remote", "Remote server's address.", "host");
    const QCommandLineOption port("port", "Remote server's port (7007).", "port", "7007");
    const QCommandLineOption password("password", "Remote access password.", "password");
    const QCommandLineOption accept("accept-new-certificate", "Pin the certificate of a server seen the first time.");
    const QCommandLineOption wait("wait", "Seconds to wait for the data after sign-in (3).", "seconds", "3");
    const QCommandLineOption enableRemote(
        "enable-remote-access", "Switch the service's remote access on with this password, then exit.", "password");
    cli.addOptions({remote, port, password, accept, wait, enableRemote});
    cli.process(app);

    // Declared before the controller, which keeps a pointer to it, so that it is destroyed after
    // it.
    CLocalSettings settings;
    settings.load();
    std::unique_ptr<CConnectionController> controller;
    if (cli.isSet(remote)) {
        const auto* record = recordFor(settings, cli.value(remote), cli.value(port).toInt(), cli.value(password));
        auto rc = std::make_unique<CRemoteConnectionController>(record, &settings);
        // The handlers keep this plain pointer because rc is moved from below; the object itself
        // stays where it is.
        auto* raw = rc.get();
        QObject::connect(raw, &CConnectionController::certificateUnknown, [&, raw](const QString& fp) {
            print(QStringLiteral("certificate-unknown ") + fp);
            // A first-seen certificate is pinned only on request, and the settings are written at
            // once so the pin is kept however the run ends. Without the option the run stops with
            // 3, after printing the fingerprint for the user to check.
            if (cli.isSet(accept)) {
                raw->acceptCertificate();
                settings.flush();
            } else {
                QCoreApplication::exit(3);
            }
        });
        // --accept-new-certificate has no effect here: a certificate that differs from the pinned
        // one ends the run with 4.
        QObject::connect(raw, &CConnectionController::certificateChanged, [](const QString& fp) {
            print(QStringLiteral("certificate-changed ") + fp);
            std::fprintf(stderr, "The server's certificate is not the one accepted earlier; nothing was sent.\n");
            QCoreApplication::exit(4);
        });
        controller = std::move(rc);
    } else {
        auto local = std::make_unique<CLocalConnectionController>(&settings);
        if (cli.isSet(password))
            local->setPassword(cli.value(password).toStdString());
        controller = std::move(local);
    }
    auto* c = controller.get();
    QObject::connect(c, &CConnectionController::connectionStateChanged2,
                     [](zorvane::libsess::session::sess_state_e s, ConnectionError) {
                         print(QStringLiteral("state %1").arg(static_cast<int>(s)));
                     });
    QObject::connect(c, &CConnectionController::error, [c](ConnectionError e) {
        print(QStringLiteral("error %1").arg(static_cast<int>(e)));
        // A controller that reconnects by itself only has its errors printed. Otherwise an error
        // ends the run with 2, at once or, for a failed handshake, after 6 seconds, during which
        // another handler can still end it with its own code.
        if (!c->isAutoConnect() && e != ConnectionError::HandshakeFailed)
            QCoreApplication::exit(2);
        if (!c->isAutoConnect() && e == ConnectionError::HandshakeFailed)
            QTimer::singleShot(6000, [] { QCoreApplication::exit(2); });
    });
    // Text that is not a number gives 0, which makes the dump follow sign-in directly.
    const int waitMs = cli.value(wait).toInt() * 1000;
    // This mode changes the settings and exits without a dump. It uses whichever controller was
    // chosen above.
    if (cli.isSet(enableRemote)) {
        const QString pw = cli.value(enableRemote);
        QObject::connect(c, &CConnectionController::authorized, c, [c, pw] {
            auto* timer = new QTimer(c);
            // Shared, because the count has to survive from one tick to the next and the handler's
            // own captures are read-only.
            auto tries = std::make_shared<int>(0);
            QObject::connect(timer, &QTimer::timeout, c, [c, pw, timer, tries] {
                auto* ss = c->dataProxy()->serviceSettings();
                // Checks every 100 ms whether the settings have arrived. Ticks 1 to 49 return
                // early; the 50th, after about 5 seconds, goes on even without them.
                if (!ss->isReceived() && ++*tries < 50)
                    return;
                // Stopped first, so that the changes are committed only once.
                timer->stop();
                ss->setRemoteAccess(true);
                ss->setPassword(pw);
                c->dataProxy()->commitChanges();
                // Keeps the event loop running for 1.5 seconds after the commit; the line is
                // printed when that time is up, not in answer to a reply.
                QTimer::singleShot(1500, [] {
                    print(QStringLiteral("remote-access on"));
                    QCoreApplication::exit(0);
                });
            });
            timer->start(100);
        });
        c->connect();
        const int code = QCoreApplication::exec();
        // Destroyed while the application object and the settings still exist.
        controller.reset();
        return code;
    }
    QObject::connect(c, &CConnectionController::authorized, c, [c, waitMs] {
        // The wait counts from sign-in, not from program start: with the default of 3 the stores
        // get 3000 ms to fill before they are printed.
        QTimer::singleShot(waitMs, [c] {
            dump(*c->dataProxy());
            QCoreApplication::exit(0);
        });
    });
    c->connect();
    const int code = QCoreApplication::exec();
    // Writes out what the run changed in the settings, such as an added server record, whatever
    // exit code the loop returned.
    settings.flush();
    controller.reset();
    return code;
}
