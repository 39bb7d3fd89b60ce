#pragma once
// Asks the maker's update endpoint over HTTPS, off the GUI thread, whether a newer version
// exists; a usable reply comes back through updateAvailable.
#include <QByteArray>
#include <QFuture>
#include <QMutex>
#include <QMetaType>
#include <QObject>
#include <QString>
#include <QUrl>

#include <atomic>
#include <cstdint>
#include <optional>

struct VersionDetails {
    std::uint32_t status = 0;
    std::uint32_t major = 0;
    std::uint32_t minor = 0;
    std::uint32_t build = 0;
    std::uint32_t fourth = 0;
    QUrl url;
};
Q_DECLARE_METATYPE(VersionDetails)

// Parses a reply; false when it is rejected (not a non-empty object, or a null "status").
bool parseVersionReply(const QByteArray& reply, VersionDetails* out);

class VersionUpdateChecker : public QObject {
    Q_OBJECT
public:
    struct Transfer {
        QString baseAddress;  // https only; the setting of the update endpoint
        bool partnerEdition = false;
        QString caFile;  // empty: the system's authorities
        long connectTimeoutMs = 10000;
        long totalTimeoutMs = 30000;
        qsizetype maxReplyBytes = qsizetype{64} * 1024;
    };

    VersionUpdateChecker(std::uint32_t major, std::uint32_t minor, std::uint32_t build, std::uint32_t fourth,
                         QObject* parent = nullptr);
    ~VersionUpdateChecker() override;

    void setTransfer(const Transfer& t);
    Transfer transfer() const;
    QString requestAddress() const;
    bool isChecking() const;

public slots:
    void checkUpdate();

signals:
    void updateAvailable(VersionDetails details);

private:
    std::optional<VersionDetails> runCheck();

    QFuture<std::optional<VersionDetails>> check_;
    bool checking_ = false;  // from the start of a check until its answer is handled
    std::atomic<bool> cancel_{false};
    std::uint32_t version_[4];
    Transfer transfer_;
    QMutex multiLock;
    void* multi_ = nullptr;  // the running transfer's multi handle, for the wake-up
};
