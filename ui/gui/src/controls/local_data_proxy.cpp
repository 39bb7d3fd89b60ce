#include "local_data_proxy.h"

#include <shell/root_gui_manager.h>

CDataProxy* rootLocalDataProxy()
{
    CConnectionController* c = CRootGUIManager::instance().localConnection();
    return c ? c->dataProxy() : nullptr;
}
