/*
 * Picks the data store to read: shownDataProxy() asks the installed provider on each call and
 * falls back to the local connection's store, which may be null.
 */
#include "local_data_proxy.h"

#include <shell/root_gui_manager.h>

namespace {
std::function<CDataProxy*()>& shownProvider()
{
    static std::function<CDataProxy*()> provider;
    return provider;
}
}  // namespace

CDataProxy* rootLocalDataProxy()
{
    CConnectionController* local = CRootGUIManager::instance().localConnection();
    return local ? local->dataProxy() : nullptr;
}

CDataProxy* shownDataProxy()
{
    if (const auto& provider = shownProvider())
        if (CDataProxy* shown = provider())
            return shown;
    return rootLocalDataProxy();
}

// An empty function removes the provider, which brings back the local store.
void setShownDataProxyProvider(std::function<CDataProxy*()> provider) { shownProvider() = std::move(provider); }
