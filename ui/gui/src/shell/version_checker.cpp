/*
 * Asks an https address whether a newer program version exists and announces the answer as a
 * signal. checkUpdate starts runCheck away from the calling thread; that builds the address,
 * drives one curl transfer into a capped buffer and passes a 200 reply to parseVersionReply. A
 * result comes back to the second callback, which emits updateAvailable; a failure yields an empty
 * optional and no signal. The destructor shares cancel_ and the lock-guarded multi_ with the
 * running transfer, so it can stop it and wait for its end.
 */
#include "version_checker.h"

#include "curl_safety.h"

#include <link/off_gui_thread.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>

#include <curl/curl.h>

Q_LOGGING_CATEGORY(lcVersion, "zorvane.version")

namespace {

// Points to runCheck's local buffer without owning it, so it is valid only during that transfer.
struct sink_t {
    QByteArray* buffer;
    qsizetype cap;
};

// curl hands over size * count bytes and ends the transfer with a write error if the returned
// number differs from that.
size_t appendReply(char* data, size_t size, size_t count, void* user)
{
    auto* sink = static_cast<sink_t*>(user);
    return appendCapped(*sink->buffer, data, size * count, sink->cap);
}

// Only strings count: a JSON 2 has no string form here and gives 0, as do "abc", "-1" and a number
// too large for 32 bits.
std::uint32_t number(const QJsonValue& v) { return v.toString().toUInt(); }

}  // namespace

// Fills a local copy first, so `out` is untouched when the reply is refused.
bool parseVersionReply(const QByteArray& reply, VersionDetails* out)
{
    const QJsonDocument doc = QJsonDocument::fromJson(reply);
    // An array such as [1,2] is a valid document, but its object() is empty, so it is refused here
    // too.
    if (doc.isNull() || doc.isEmpty() || doc.object().isEmpty())
        return false;
    const QJsonObject obj = doc.object();
    const QJsonValue status = obj.value("status");
    // Only an explicit null is refused. A missing status is undefined, not null, and goes on as 0.
    if (status.isNull())
        return false;
    VersionDetails d;
    d.status = number(status);
    // With status 0 the address and version keep their defaults, whatever the reply says about
    // them.
    if (d.status != 0) {
        d.url = QUrl(obj.value("url").toString());
        const QJsonArray parts = obj.value("version").toArray();
        for (const QJsonValue& e : parts) {
            const QJsonObject part = e.toObject();
            if (part.isEmpty())
                continue;
            const QJsonValue major = part.value("major"), minor = part.value("minor"), build = part.value("build");
            // One number per element, major first: {"major":"3","minor":"4"} sets major only. If a
            // number occurs in several elements, the last one wins.
            if (!major.isNull() && !major.isUndefined())
                d.major = number(major);
            else if (!minor.isNull() && !minor.isUndefined())
                d.minor = number(minor);
            else if (!build.isNull() && !build.isUndefined())
                d.build = number(build);
        }
    }
    *out = d;
    return true;
}

VersionUpdateChecker::VersionUpdateChecker(std::uint32_t major, std::uint32_t minor, std::uint32_t build,
                                           std::uint32_t fourth, QObject* parent)
    : QObject(parent), version_{major, minor, build, fourth}
{
    ensureCurlGlobal();
    qRegisterMetaType<VersionDetails>("VersionDetails");
}

VersionUpdateChecker::~VersionUpdateChecker()
{
    if (check_.isRunning()) {
        // Set before the wake-up, so the transfer sees it as soon as its poll returns.
        cancel_ = true;
        // Wake a transfer waiting for the network, so quitting does not hang on it.
        {
            QMutexLocker lock(&multiLock);
            if (multi_)
                curl_multi_wakeup(static_cast<CURLM*>(multi_));
        }
        // Waits outside the lock: runCheck takes the same lock to clear multi_ and could otherwise
        // never finish.
        check_.waitForFinished();
    }
}

// To be set before checkUpdate, as runCheck reads these values on its own thread.
void VersionUpdateChecker::setTransfer(const Transfer& t) { transfer_ = t; }

VersionUpdateChecker::Transfer VersionUpdateChecker::transfer() const { return transfer_; }

QString VersionUpdateChecker::requestAddress() const
{
    QString base = transfer_.baseAddress;
    while (base.endsWith('/'))
        base.chop(1);
    return base + QString::fromLatin1(transfer_.partnerEdition ? "/tolvik/?v=%1.%2.%3" : "/?v=%1.%2.%3")
                      .arg(version_[0])
                      .arg(version_[1])
                      .arg(version_[2]);
}

bool VersionUpdateChecker::isChecking() const { return checking_; }

void VersionUpdateChecker::checkUpdate()
{
    if (isChecking())
        return;
    checking_ = true;
    check_ = runOffGuiThread(
        this, [this] { return runCheck(); },
        [this](const std::optional<VersionDetails>& details) {
            // Cleared before the signal, so a slot may start the next check at once.
            checking_ = false;
            if (details)
                emit updateAvailable(*details);
        });
}

std::optional<VersionDetails> VersionUpdateChecker::runCheck()
{
    QByteArray reply;
    sink_t sink{&reply, transfer_.maxReplyBytes};
    const QByteArray url = requestAddress().toUtf8();
    if (!isHttpsAddress(url)) {
        qCWarning(lcVersion) << "version check: the update address is not https, nothing asked";
        return {};
    }
    CURLM* multi = curl_multi_init();
    if (!multi)
        return {};
    CURL* easy = curl_easy_init();
    CurlSafety safety;
    safety.caFile = transfer_.caFile;
    safety.connectTimeoutMs = transfer_.connectTimeoutMs;
    safety.totalTimeoutMs = transfer_.totalTimeoutMs;
    safety.maxReplyBytes = transfer_.maxReplyBytes;
    // Stops at the first step that fails. Adding the handle comes last, so the failure path has
    // nothing to remove from multi.
    bool ok = easy && curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, appendReply) == CURLE_OK &&
              curl_easy_setopt(easy, CURLOPT_WRITEDATA, &sink) == CURLE_OK &&
              curl_easy_setopt(easy, CURLOPT_URL, url.constData()) == CURLE_OK && applyCurlSafety(easy, safety) &&
              curl_multi_add_handle(multi, easy) == CURLM_OK;
    if (!ok) {
        if (easy)
            curl_easy_cleanup(easy);
        curl_multi_cleanup(multi);
        return {};
    }
    {
        // Published only once set-up has succeeded; the early returns above never leave a freed
        // handle in multi_.
        QMutexLocker lock(&multiLock);
        multi_ = multi;
    }

    int running = 0;
    bool transferOk = curl_multi_perform(multi, &running) == CURLM_OK;
    while (transferOk && running > 0) {
        // Also covers a cancel that came before multi_ was published, when there was nothing to
        // wake.
        if (cancel_) {
            transferOk = false;
            break;
        }
        if (curl_multi_poll(multi, nullptr, 0, 10000, nullptr) == CURLM_OK)
            transferOk = curl_multi_perform(multi, &running) == CURLM_OK;
        else
            transferOk = false;
        // A cancel during the last step, when running is already 0, still discards the result.
        if (cancel_)
            transferOk = false;
    }

    std::optional<VersionDetails> result;
    if (transferOk) {
        int left = 0;
        // Only one transfer was added, so the first message is the one that counts.
        CURLMsg* msg = curl_multi_info_read(multi, &left);
        long code = 0;
        const bool done = msg && msg->msg == CURLMSG_DONE && msg->data.result == CURLE_OK &&
                          curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &code) == CURLE_OK && code == 200;
        if (!done && msg && msg->msg == CURLMSG_DONE && msg->data.result != CURLE_OK)
            qCInfo(lcVersion) << "version check failed:" << curl_easy_strerror(msg->data.result);
        VersionDetails details;
        if (done && parseVersionReply(reply, &details))
            result = details;
    }
    {
        // Cleared under the lock before the handles are freed, so the destructor can't wake a dead
        // one.
        QMutexLocker lock(&multiLock);
        multi_ = nullptr;
    }
    curl_multi_remove_handle(multi, easy);
    curl_easy_cleanup(easy);
    curl_multi_cleanup(multi);
    return result;
}
