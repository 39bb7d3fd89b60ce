#include "tray_state_pixmap.h"

#include <connection_controller.h>
#include <data_proxy.h>
#include <shell/root_gui_manager.h>

CTrayStatePixmap::CTrayStatePixmap(CConnectionController* connection)
    : CStatePixmap(QPixmap())
    , connection_(connection)
{
    connect(&CRootGUIManager::instance().secondTimer, &QTimer::timeout, this, &CTrayStatePixmap::updateState);
    updateState();
}

void CTrayStatePixmap::setConnection(CConnectionController* connection)
{
    if (connection_)
        disconnect(connection_, nullptr, this, nullptr);
    connection_ = connection;
    if (connection_)
        connect(connection_, &CConnectionController::connectionStateChanged, this, &CTrayStatePixmap::updateState);
    updateState();
}

void CTrayStatePixmap::setStatePixmaps(const std::array<QPixmap, 4>& pictures)
{
    pictures_ = pictures;
    shown_ = Offline;
    setPixmap(pictures_[Offline], true);
    setModificator(pictures_[Incognito]);
    updateState();
}

void CTrayStatePixmap::updateState()
{
    if (pictures_[Normal].isNull())
        return;
    const bool online = connection_ && connection_->isConnected();
    const int wanted = online ? Normal : Offline;
    if (wanted != shown_) {
        shown_ = wanted;
        setPixmap(pictures_[wanted], false);
    }
    const bool incognito = online && connection_->dataProxy() && connection_->dataProxy()->isIncognito();
    if (incognito != incognito_) {
        incognito_ = incognito;
        if (incognito)
            showModificator();
        else
            hideModificator();
    }
}
