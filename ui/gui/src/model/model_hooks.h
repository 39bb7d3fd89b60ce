#pragma once
// What the data model asks of the application shell, installed by the shell
// (the model library knows no shell code): the active connection's proxy, the
// reload signal and the test-mode flag.
#include <functional>

class CDataProxy;

namespace ModelHooks {

// The data proxy of the connection the main window shows; null when none.
void setActiveDataProxyProvider(std::function<CDataProxy*()> provider);
CDataProxy* activeDataProxy();

// Called when views must reload (the shell emits CRootGUIManager::resetNeeded).
void setResetNeededHandler(std::function<void()> handler);
void resetNeeded();

void setTestMode(bool on);
bool testMode();

}  // namespace ModelHooks
