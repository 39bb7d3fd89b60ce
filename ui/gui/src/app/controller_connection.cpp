#include "controller_connection.h"

#include "settings_port.h"

#include <connection_controller.h>

namespace gs = ZV::Gui::Settings;

CControllerConnection::CControllerConnection(std::unique_ptr<CConnectionController> controller, ServerRecord record)
    : m_controller(std::move(controller)), m_record(record)
{
    QObject::connect(m_controller.get(), &CConnectionController::connectionStateChanged, this,
                     &CRootConnection::connectionStateChanged);
}

CControllerConnection::~CControllerConnection() = default;

void CControllerConnection::storeViews(CRootSettings* settings)
{
    auto* port = qobject_cast<CLocalSettingsPort*>(settings);
    if (!port)
        return;
    if (!m_record)
        port->store().setViews(*m_controller->serverSettings());
    else
        port->store().setServerViews(static_cast<const gs::RemoteServer*>(m_record), *m_controller->serverSettings());
}

void CControllerConnection::applyServerUpdate(ServerRecord newState)
{
    if (auto* remote = qobject_cast<CRemoteConnectionController*>(m_controller.get()); remote && newState)
        remote->prepareServerUpdate(*static_cast<const gs::RemoteServer*>(newState));
}

void CControllerConnection::connect()
{
    m_controller->connect();
}

void CControllerConnection::cleanupOutdatedData()
{
    m_controller->cleanupOutdatedData();
}

CConnectionController* controllerOf(CRootConnection* connection)
{
    auto* c = qobject_cast<CControllerConnection*>(connection);
    return c ? c->controller() : nullptr;
}
