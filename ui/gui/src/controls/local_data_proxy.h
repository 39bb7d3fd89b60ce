#pragma once
// The data store of the local connection, which the alerts page, the usage page and
// every information pop-up read whatever connection the window shows. Null when
// there is no local connection. GUI thread only.
class CDataProxy;

CDataProxy* rootLocalDataProxy();
