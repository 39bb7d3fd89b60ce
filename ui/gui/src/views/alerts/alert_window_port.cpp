#include "alert_window_port.h"

#include <connection_controller.h>
#include <controls/gui_state.h>
#include <shell/root_gui_manager.h>

CAlertWindowPort& CAlertWindowPort::instance()
{
    static CAlertWindowPort port;
    return port;
}

bool CAlertWindowPort::isPaused() const
{
    return CGuiState::instance().paused;
}

CDataProxy* rootLocalDataProxy()
{
    CConnectionController* c = CRootGUIManager::instance().localConnection();
    return c ? c->dataProxy() : nullptr;
}
