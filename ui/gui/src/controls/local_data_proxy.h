#pragma once
// The data stores the pages and pop-ups read. GUI thread only.
#include <functional>

class CDataProxy;

// The data store of the local connection, which the alerts, usage, firewall and network
// pages read whatever connection the window shows. Null when there is no local connection.
CDataProxy* rootLocalDataProxy();

// The data store of the page the window shows, which the information pop-ups read: their
// program ids and alert ids are that store's. The graph page shows the active connection's
// store, the other pages the local one's. The window sets the provider; without one (or
// when it gives null) this is the local store.
CDataProxy* shownDataProxy();
void setShownDataProxyProvider(std::function<CDataProxy*()> provider);
