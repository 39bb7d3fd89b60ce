#include "local_data_proxy.h"

#include <shell/root_gui_manager.h>

CDataProxy* rootLocalDataProxy()
{
    CConnectionController* local = CRootGUIManager::instance().localConnection();
    return local ? local->dataProxy() : nullptr;
}
