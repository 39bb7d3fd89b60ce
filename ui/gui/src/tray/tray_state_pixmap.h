#pragma once
// The state picture the tray and the window icon show for a connection: offline while it
// is not signed in, normal once it is, with the incognito picture faded over it while the
// service is incognito. Re-evaluated every second and on every state change.
#include <controls/state_pixmap.h>

#include <QPointer>

#include <array>

class CConnectionController;

class CTrayStatePixmap : public CStatePixmap {
    Q_OBJECT
public:
    enum Picture { Normal = 0, Offline = 1, Heavy = 2, Incognito = 3 };

    explicit CTrayStatePixmap(CConnectionController* connection = nullptr);

    void setConnection(CConnectionController* connection);
    // Normal, offline, heavy traffic, incognito. Shows the offline one at once.
    void setStatePixmaps(const std::array<QPixmap, 4>& pictures);
    int shownPicture() const { return shown_; }

private slots:
    void updateState();

private:
    QPointer<CConnectionController> connection_;
    std::array<QPixmap, 4> pictures_;
    int shown_ = -1;
    bool incognito_ = false;
};
