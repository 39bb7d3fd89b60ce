#pragma once
// The state picture the tray and the window icon show for a connection: offline while it
// is not signed in, heavy traffic while its last 5 seconds averaged more than 75 MiB a
// second (held 5 seconds after the last such second), normal otherwise, with the incognito
// picture faded over it while the service is incognito. Re-evaluated every second and on
// every state change.
#include <controls/state_pixmap.h>

#include <QPointer>

#include <array>
#include <cstdint>
#include <ctime>

class CConnectionController;
class CDataProxy;

class CTrayStatePixmap : public CStatePixmap {
    Q_OBJECT
public:
    enum Picture { Normal = 0, Offline = 1, Heavy = 2, Incognito = 3 };
    // Bytes a second, both directions together, above which traffic is heavy.
    static constexpr std::uint64_t heavyThreshold = 78643200;

    explicit CTrayStatePixmap(CConnectionController* connection = nullptr);

    void setConnection(CConnectionController* connection);
    // Normal, offline, heavy traffic, incognito. Shows the offline one at once.
    void setStatePixmaps(const std::array<QPixmap, 4>& pictures);
    int shownPicture() const { return shown_; }
    // Tests: a store read as that of a signed-in connection, whatever the controller says.
    void setDataProxy(CDataProxy* store);

public slots:
    void updateState();

private:
    QPointer<CConnectionController> connection_;
    std::array<QPixmap, 4> pictures_;
    CDataProxy* store_ = nullptr;
    int shown_ = -1;
    bool incognito_ = false;
    std::time_t heavySince = 0;
    bool heavy_ = false;
};
