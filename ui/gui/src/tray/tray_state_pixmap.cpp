#include "tray_state_pixmap.h"

#include <connection_controller.h>
#include <data_proxy.h>
#include <shell/root_gui_manager.h>

CTrayStatePixmap::CTrayStatePixmap(CConnectionController* connection)
    : CStatePixmap(QPixmap())
    , m_connection(connection)
{
    connect(&CRootGUIManager::instance().secondTimer, &QTimer::timeout, this, &CTrayStatePixmap::updateState);
    updateState();
}

void CTrayStatePixmap::setConnection(CConnectionController* connection)
{
    if (m_connection)
        disconnect(m_connection, nullptr, this, nullptr);
    m_connection = connection;
    if (m_connection)
        connect(m_connection, &CConnectionController::connectionStateChanged, this, &CTrayStatePixmap::updateState);
    updateState();
}

void CTrayStatePixmap::setStatePixmaps(const std::array<QPixmap, 4>& pictures)
{
    m_pictures = pictures;
    m_shown = Offline;
    setPixmap(m_pictures[Offline], true);
    setModificator(m_pictures[Incognito]);
    updateState();
}

void CTrayStatePixmap::updateState()
{
    if (m_pictures[Normal].isNull())
        return;
    const bool online = m_connection && m_connection->isConnected();
    const int wanted = online ? Normal : Offline;
    if (wanted != m_shown) {
        m_shown = wanted;
        setPixmap(m_pictures[wanted], false);
    }
    const bool incognito = online && m_connection->dataProxy() && m_connection->dataProxy()->isIncognito();
    if (incognito != m_incognito) {
        m_incognito = incognito;
        if (incognito)
            showModificator();
        else
            hideModificator();
    }
}
