#pragma once
// The data store of the local connection: the alerts page, the usage page and every
// information bubble read it, whichever server the graphs show.
class CDataProxy;

// Null while there is no local connection.
CDataProxy* rootLocalDataProxy();
