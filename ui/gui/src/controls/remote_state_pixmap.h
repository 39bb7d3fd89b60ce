#pragma once
// The state picture of one connection, as the remote tabs, the monitor button, the tray
// icon, the window icon and the mini viewer show it: offline while it is not signed in,
// heavy traffic while its last 5 seconds averaged more than 75 MiB a second (held 5 seconds
// after the last such second), normal otherwise, with the incognito picture faded over it
// while the service is incognito. Re-evaluated every second and on every state change.
#include "state_pixmap.h"

#include <connection_controller.h>

#include <QPointer>

#include <array>
#include <cstdint>
#include <ctime>

class CDataProxy;

class CRemoteStatePixmap : public CStatePixmap {
    Q_OBJECT
public:
    enum Picture { Normal = 0, Offline = 1, Heavy = 2, Incognito = 3 };
    // Bytes a second, both directions together, above which traffic is heavy.
    static constexpr std::uint64_t heavyThreshold = 78643200;

    explicit CRemoteStatePixmap(CConnectionController* connection = nullptr);
    ~CRemoteStatePixmap() override;

    void setConnection(CConnectionController* connection);
    CConnectionController* connection() const { return connection_; }
    // Normal, offline, heavy traffic, incognito. Shows the offline one at once.
    void setStatePixmaps(const std::array<QPixmap, 4>& pictures);
    int shownPicture() const { return shown_; }
    bool isHeavy() const { return heavy_; }
    // Tests: a store read as that of a signed-in connection, whatever the controller says.
    void setDataProxy(CDataProxy* store);

public slots:
    void updateState();

private:
    QPointer<CConnectionController> connection_;
    std::array<QPixmap, 4> pictures_;
    CDataProxy* store_ = nullptr;
    int shown_ = -1;
    std::time_t heavySince = 0;
    bool heavy_ = false;
};
