/*
 * Adapts a connection controller to the interface the root manager works with. State changes are
 * relayed signal to signal, and connect and cleanup calls go straight to the controller. The
 * server record decides where view settings are stored.
 */
#include "controller_connection.h"

#include "settings_port.h"

#include <connection_controller.h>

namespace gs = ZV::Gui::Settings;

CControllerConnection::CControllerConnection(std::unique_ptr<CConnectionController> controller, ServerRecord record)
    : controller_(std::move(controller)), record_(record)
{
    QObject::connect(controller_.get(), &CConnectionController::connectionStateChanged, this,
                     &CRootConnection::connectionStateChanged);
}

CControllerConnection::~CControllerConnection() = default;

void CControllerConnection::storeViews(CRootSettings* settings)
{
    // Another kind of settings object is ignored without an error.
    auto* port = qobject_cast<CLocalSettingsPort*>(settings);
    if (!port)
        return;
    // Without a record the views are stored as the local ones, otherwise under that server. The
    // cast is unchecked: a record that is not null must point to a RemoteServer.
    if (!record_)
        port->store().setViews(*controller_->serverSettings());
    else
        port->store().setServerViews(static_cast<const gs::RemoteServer*>(record_), *controller_->serverSettings());
}

void CControllerConnection::applyServerUpdate(ServerRecord newState)
{
    // A local controller or a null state is skipped. record_ keeps its old value here.
    if (auto* remote = qobject_cast<CRemoteConnectionController*>(controller_.get()); remote && newState)
        remote->prepareServerUpdate(*static_cast<const gs::RemoteServer*>(newState));
}

void CControllerConnection::connect()
{
    controller_->connect();
}

void CControllerConnection::cleanupOutdatedData()
{
    controller_->cleanupOutdatedData();
}

CConnectionController* controllerOf(CRootConnection* connection)
{
    auto* c = qobject_cast<CControllerConnection*>(connection);
    return c ? c->controller() : nullptr;
}
