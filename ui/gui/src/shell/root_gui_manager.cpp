/*
 * Owns the settings, the translator, the local and remote connection controllers and the shared
 * timers, and ties them together with signals. The constructor loads settings, translation and
 * fonts; delayedInit then runs from the event loop, creates the local connection, starts listening
 * for server changes, restores the snooze and schedules the version check. Server records from the
 * settings become controllers in serverAdded and leave through serverRemoving. Views are stored
 * when the application is about to quit.
 */
#include "root_gui_manager.h"

#include "app_icon.h"
#include "language_fonts.h"
#include "language_info.h"
#include "memory_backend.h"

#include <libcore/time/clock.h>

#include <QCoreApplication>
#include <QDir>
#include <QFont>
#include <QFontDatabase>
#include <QLocale>
#include <QLoggingCategory>
#include <QRandomGenerator>

Q_LOGGING_CATEGORY(lcRoot, "zorvane.shell")

namespace {

time_t now() { return time_t(zorvane::libcore::clock::wall_seconds()); }

std::unique_ptr<CRootBackend>& pendingBackend()
{
    static std::unique_ptr<CRootBackend> backend;
    return backend;
}

// Separate bits of one stored number: both set gives 3, and setting one with OR leaves the other
// as it was.
constexpr int facebookFlag = 1;
constexpr int twitterFlag = 2;

}  // namespace

struct CRootGUIManager::Private {
    std::unique_ptr<CRootBackend> backend;
    QTranslator translator;
    QIcon appIcon;
    VersionUpdateChecker versionChecker{1, 1, 21, 0};
    bool singleConnectionMode = true;
    // Borrowed, not owned: local and remotes below hold the controllers, and the
    // connectionRemoving handler clears this pointer before a remote goes away.
    CConnectionController* activeConnection = nullptr;
    std::unique_ptr<CRootSettings> settings;
    time_t snoozeStart = snoozeOffSentinel;
    QSharedPointer<CConnectionController> local;
    QList<QSharedPointer<CConnectionController>> remotes;
    QTimer versionTimer;

    // Controllers keep record pointers that lead into the settings, so the settings have to
    // outlive them.
    ~Private()
    {
        // Remote controllers first, in list order, then the local one, then the settings.
        while (!remotes.isEmpty())
            remotes.removeFirst();
        local.reset();
        settings.reset();
    }
};

// Has an effect only before the first instance() call, which takes the pending backend for good.
void CRootGUIManager::setBackend(std::unique_ptr<CRootBackend> backend) { pendingBackend() = std::move(backend); }

CRootGUIManager& CRootGUIManager::instance()
{
    // Without a pending backend the in-memory one is used. Nothing called from the constructor may
    // call instance(), because this static is still being initialised then.
    static CRootGUIManager manager(pendingBackend() ? std::move(pendingBackend())
                                                    : std::make_unique<CMemoryRootBackend>());
    return manager;
}

CRootGUIManager::CRootGUIManager(std::unique_ptr<CRootBackend> backend) : d(std::make_unique<Private>())
{
    d->backend = std::move(backend);
    d->appIcon = createAppIcon();
    d->settings = d->backend->createSettings();
    d->versionTimer.setSingleShot(true);
    qRegisterMetaType<time_t>("time_t");

    QCoreApplication::setApplicationName(
        QCoreApplication::translate("Strings::Shared", "Zorvane", "Zorvane application name"));

    // The translator depends on the language code, so the settings must be loaded before it.
    d->settings->load();
    loadTranslator();
    loadFonts();

    // Direct delivery makes the save finish inside aboutToQuit; a queued call might never run once
    // the event loop has ended.
    QObject::connect(qApp, &QCoreApplication::aboutToQuit, this, &CRootGUIManager::saveConnectionSettings,
                     Qt::DirectConnection);
    QObject::connect(
        this, &CRootGUIManager::connectionRemoving, this,
        [this](CConnectionController* c) {
            // Connected in the constructor and therefore run before handlers added later. The
            // active connection becomes null while c is still alive, and no replacement is chosen
            // here.
            if (d->activeConnection == c) {
                d->activeConnection = nullptr;
                emit activeConnectionChanged(c, nullptr);
            }
        },
        Qt::DirectConnection);

    animationTimer.setInterval(30);
    animationTimer.start();
    secondTimer.setTimerType(Qt::CoarseTimer);
    secondTimer.setInterval(1000);
    secondTimer.start();
    hourTimer.setTimerType(Qt::CoarseTimer);
    hourTimer.setInterval(3600000);
    hourTimer.start();

    // Deferred to the event loop so that code running after the constructor can connect to the
    // manager's signals before the first connections are announced.
    QTimer::singleShot(0, this, &CRootGUIManager::delayedInit);
    QObject::connect(&secondTimer, &QTimer::timeout, this, &CRootGUIManager::checkSnoozeExpiry, Qt::DirectConnection);
}

CRootGUIManager::~CRootGUIManager()
{
    // The manager is a function static and may outlive the application object, in which case there
    // is nothing to remove the translator from.
    if (d->settings && QCoreApplication::instance())
        QCoreApplication::removeTranslator(&d->translator);
}

void CRootGUIManager::loadTranslator()
{
    QString code = d->settings->language();
    // With no stored choice this yields "en_US", so the file looked for is ":/lang/en_US.qm".
    if (code.isEmpty())
        code = QLocale(QLocale::English, QLocale::AnyCountry).name();
    // The compiled translations travel in the program's resources.
    const QString file = QStringLiteral("lang") + QDir::separator() + code;
    if (d->translator.load(file, QStringLiteral(":/"))) {
        // Installed before setCurrentLanguage, because that call looks up the code and thereby
        // fills CLanguageInfo's cached names with whatever translation is active.
        QCoreApplication::installTranslator(&d->translator);
        CLanguageInfo::instance().setCurrentLanguage(code);
    } else {
        qCWarning(lcRoot) << "no translation for" << code << "- the program stays in English";
        // The stored choice stays untouched; only the language counted as loaded falls back to
        // English.
        CLanguageInfo::instance().setCurrentLanguage(QStringLiteral("en_US"));
    }
}

void CRootGUIManager::loadFonts()
{
    for (const char* f : {":/Fonts/Oswald-Regular.ttf", ":/Fonts/Oswald-Bold.ttf", ":/Fonts/Oswald-Light.ttf",
                          ":/Fonts/OpenSans-CondLight.ttf", ":/Fonts/OpenSans-CondBold.ttf",
                          ":/Fonts/LiberationSans-Regular.ttf", ":/Fonts/LiberationSans-Bold.ttf"})
        QFontDatabase::addApplicationFont(QString::fromLatin1(f));
    // "Arial" is the program's body face; Liberation Sans has its metrics.
    QFont::insertSubstitution(QStringLiteral("Arial"), QStringLiteral("Liberation Sans"));
    // The condensed display face goes by "Oswald" in places; the bundled face answers to it.
    QFont::insertSubstitution(QStringLiteral("Oswald"), QString::fromLatin1(uiSecondFamily));
}

void CRootGUIManager::delayedInit()
{
    d->local = QSharedPointer<CConnectionController>(d->backend->createLocalConnection(d->settings.get()));
    if (d->local) {
        // Queued, so the cleanup runs as an event of its own in the controller's thread and not
        // inside the timer's signal.
        QObject::connect(&hourTimer, &QTimer::timeout, d->local.data(), &CConnectionController::cleanupOutdatedData,
                         Qt::QueuedConnection);
        d->local->connect();
        emit localConnectionAdded(d->local.data());
    }
    // Connected only now, so servers announced during load() in the constructor did not arrive
    // here; initRemoteServers goes through the stored list for them.
    QObject::connect(d->settings.get(), &CRootSettings::serverAdded, this, &CRootGUIManager::serverAdded);
    QObject::connect(d->settings.get(), &CRootSettings::serverUpdating, this, &CRootGUIManager::serverUpdating);
    QObject::connect(d->settings.get(), &CRootSettings::serverUpdated, this, &CRootGUIManager::serverUpdated);
    QObject::connect(d->settings.get(), &CRootSettings::serverRemoving, this, &CRootGUIManager::serverRemoving);

    CConnectionController* previous = d->activeConnection;
    // The local connection has priority, then the first remote, then none. The signal below is
    // emitted even if the choice equals the previous one.
    CConnectionController* chosen =
        d->local ? d->local.data() : (d->remotes.isEmpty() ? nullptr : d->remotes.first().data());
    d->activeConnection = chosen;
    emit activeConnectionChanged(previous, chosen);

    const time_t stored = d->settings->snoozeStart();
    const time_t age = now() - stored;
    // Resumes a snooze only if its start is neither in the future nor older than snoozeLength. An
    // age of exactly snoozeLength still resumes, and the next one-second check ends it.
    if (stored != 0 && age >= 0 && age <= snoozeLength)
        setSnoozeStartTime(stored);

    scheduleVersionCheck();
}

void CRootGUIManager::initRemoteServers()
{
    for (ServerRecord s : d->settings->remoteServers())
        serverAdded(s);
}

// The controller is created before the enabled check; for a disabled server the shared pointer
// deletes it on return, and serverUpdated comes back here once the server is enabled.
void CRootGUIManager::serverAdded(ServerRecord s)
{
    QSharedPointer<CConnectionController> c(d->backend->createRemoteConnection(d->settings.get(), s));
    if (!c || !d->settings->isServerEnabled(s))
        return;
    // Connected before connect() so that a state change during that call is not missed.
    QObject::connect(c.data(), &CConnectionController::connectionStateChanged, this,
                     &CRootGUIManager::connectionStateChanged);
    c->connect();
    d->remotes.append(c);
    QObject::connect(&hourTimer, &QTimer::timeout, c.data(), &CConnectionController::cleanupOutdatedData,
                     Qt::QueuedConnection);
    emit remoteConnectionAdded(c.data());
}

QSharedPointer<CConnectionController> CRootGUIManager::findRemote(ServerRecord s) const
{
    // Matches by record pointer, not by content, so a server must keep its record's address while
    // it is being updated.
    for (const auto& c : d->remotes)
        if (c->serverRecord() == s)
            return c;
    return {};
}

void CRootGUIManager::serverRemoving(ServerRecord s)
{
    const QSharedPointer<CConnectionController> c = findRemote(s);
    if (!c)
        return;
    // Emitted while the controller is still in the list. The local shared pointer c keeps it alive
    // until this function returns, even after the list lets go.
    emit connectionRemoving(c.data());
    d->remotes.removeOne(c);
}

void CRootGUIManager::serverUpdating(ServerRecord s, ServerRecord newState)
{
    if (const QSharedPointer<CConnectionController> c = findRemote(s); c && newState)
        c->applyServerUpdate(*newState);
}

// Brings the controller in line with the enabled state: an existing one is connected again or
// removed, a missing one is created if the server is enabled, and otherwise nothing happens.
void CRootGUIManager::serverUpdated(ServerRecord s)
{
    const QSharedPointer<CConnectionController> c = findRemote(s);
    const bool enabled = d->settings->isServerEnabled(s);
    if (c) {
        if (enabled)
            c->connect();
        else
            serverRemoving(s);
    } else if (enabled) {
        serverAdded(s);
    }
}

void CRootGUIManager::connectionStateChanged() {}

// Acts only on a switch between off and on; a new start time during a running snooze is ignored
// and does not extend it. Off is snoozeOffSentinel in memory but 0 in the settings, which is why
// delayedInit tests the stored value against 0.
void CRootGUIManager::setSnoozeStartTime(time_t t)
{
    const bool snoozing = d->snoozeStart != snoozeOffSentinel;
    if (!snoozing && t != snoozeOffSentinel) {
        d->snoozeStart = t;
        emit snoozeStarted(t);
        emit snoozeChanged(true);
        d->settings->setSnoozeStart(t);
    } else if (snoozing && t == snoozeOffSentinel) {
        const time_t old = d->snoozeStart;
        // Sent before the state is cleared, so isSnoozed() still returns true in these handlers;
        // snoozeChanged(false) follows once it is false.
        emit snoozeEnded(old);
        d->snoozeStart = snoozeOffSentinel;
        emit snoozeChanged(false);
        d->settings->setSnoozeStart(0);
    }
}

void CRootGUIManager::snoozeOn() { setSnoozeStartTime(now()); }

void CRootGUIManager::snoozeOff() { setSnoozeStartTime(snoozeOffSentinel); }

void CRootGUIManager::checkSnoozeExpiry()
{
    if (isSnoozed() && now() >= d->snoozeStart + snoozeLength)
        setSnoozeStartTime(snoozeOffSentinel);
}

void CRootGUIManager::emitResetNeeded() { emit resetNeeded(); }

void CRootGUIManager::armVersionCheck(time_t delaySeconds)
{
    // A stored time far ahead (a damaged file, a clock set back) waits no longer than a day.
    if (delaySeconds > 86400)
        delaySeconds = 86400;
    // The cap also keeps the product within int: 86400 s makes 86,400,000 ms, while about 25 days
    // would overflow 32 bits. Starting the timer again replaces a pending wait.
    d->versionTimer.start(int(delaySeconds * 1000));
}

void CRootGUIManager::scheduleVersionCheck()
{
    // Changes a copy of the current transfer settings, so the fields not set here keep their
    // values.
    VersionUpdateChecker::Transfer t = d->versionChecker.transfer();
    t.baseAddress = d->settings->versionCheckAddress();
    t.partnerEdition = d->settings->isPartnerEdition();
    d->versionChecker.setTransfer(t);
    QObject::connect(&d->versionChecker, &VersionUpdateChecker::updateAvailable, this,
                     &CRootGUIManager::versionUpdateAvailable);
    QObject::connect(&d->versionTimer, &QTimer::timeout, &d->versionChecker, &VersionUpdateChecker::checkUpdate,
                     Qt::UniqueConnection);

    const time_t next = d->settings->nextVersionCheck();
    const time_t current = now();
    // A stored time still ahead is kept, so a restart does not bring the check forward: with 7200
    // s left the timer waits two hours.
    if (next >= current) {
        armVersionCheck(next - current);
    } else {
        // A missing or past time gets a random delay of 0 to 1799 seconds, which spreads the
        // checks of many installations. The result is stored, so a restart within that time waits
        // only for the remainder.
        const time_t delay = time_t(QRandomGenerator::global()->bounded(1800u));
        d->settings->setNextVersionCheck(current + delay);
        armVersionCheck(delay);
    }
}

void CRootGUIManager::versionUpdateAvailable(const VersionDetails& details)
{
    // The timer is single shot and has to be armed again, here for one day, with the stored time
    // moved to match.
    armVersionCheck(86400);
    d->settings->setNextVersionCheck(now() + 86400);
    // Stored before the signal, so that handlers get these details from newVersionDetails().
    d->settings->setNewVersion(details);
    emit newVersionAvailable();
}

void CRootGUIManager::saveConnectionSettings()
{
    if (d->local)
        d->settings->storeViews(d->local.data());
    // Loops over a copy because storeViews can announce a server update, and serverUpdated may
    // then add to or remove from d->remotes. The copy's shared pointers also keep each controller
    // alive during the loop.
    for (const auto& c : QList<QSharedPointer<CConnectionController>>(d->remotes))
        d->settings->storeViews(c.data());
    // Last, so that the views stored above are part of what is saved.
    d->settings->save();
}

CConnectionController* CRootGUIManager::activeConnection() const { return d->activeConnection; }
CConnectionController* CRootGUIManager::localConnection() const { return d->local.data(); }

QList<CConnectionController*> CRootGUIManager::remoteConnections() const
{
    QList<CConnectionController*> l;
    for (const auto& c : d->remotes)
        l << c.data();
    return l;
}

// Emits on every call, even when c is already active, unlike setSingleConnectionMode, which stays
// silent without a change. Ownership does not pass to the manager.
void CRootGUIManager::setActiveConnection(CConnectionController* c)
{
    CConnectionController* old = d->activeConnection;
    d->activeConnection = c;
    emit activeConnectionChanged(old, c);
}

bool CRootGUIManager::singleConnectionMode() const { return d->singleConnectionMode; }

void CRootGUIManager::setSingleConnectionMode(bool single)
{
    if (d->singleConnectionMode == single)
        return;
    d->singleConnectionMode = single;
    emit connectionModeChanged(single);
}

CRootSettings* CRootGUIManager::localSettings() const { return d->settings.get(); }
const QIcon& CRootGUIManager::appIcon() const { return d->appIcon; }
bool CRootGUIManager::isSnoozed() const { return d->snoozeStart != snoozeOffSentinel; }
time_t CRootGUIManager::snoozeStartTime() const { return d->snoozeStart; }
bool CRootGUIManager::isPartnerEdition() const { return d->settings->isPartnerEdition(); }
VersionDetails CRootGUIManager::newVersionDetails() const { return d->settings->newVersion(); }
void CRootGUIManager::checkForUpdateNow() { d->versionChecker.checkUpdate(); }
void CRootGUIManager::setFacebookFollowed() { d->settings->setFollowFlags(d->settings->followFlags() | facebookFlag); }
void CRootGUIManager::setTwitterFollowed() { d->settings->setFollowFlags(d->settings->followFlags() | twitterFlag); }
bool CRootGUIManager::isFacebookFollowed() const { return d->settings->followFlags() & facebookFlag; }
bool CRootGUIManager::isTwitterFollowed() const { return d->settings->followFlags() & twitterFlag; }
VersionUpdateChecker* CRootGUIManager::versionChecker() const { return &d->versionChecker; }
QTimer* CRootGUIManager::versionCheckTimer() const { return &d->versionTimer; }
