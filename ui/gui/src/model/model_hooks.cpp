/*
 * Stores the callbacks and test flag the shell installs, and lets model code call them from other
 * threads. Unset callbacks give a null proxy or do nothing.
 */
#include "model_hooks.h"

#include <atomic>
#include <mutex>

namespace {
std::mutex g_lock;
std::function<CDataProxy*()> g_provider;
std::function<void()> g_reset;
std::atomic<bool> g_testMode{false};
}  // namespace

namespace ModelHooks {

void setActiveDataProxyProvider(std::function<CDataProxy*()> provider)
{
    std::lock_guard<std::mutex> lk(g_lock);
    g_provider = std::move(provider);
}

CDataProxy* activeDataProxy()
{
    std::function<CDataProxy*()> p;
    {
        // Copies the callback under the lock and calls it afterwards, so a provider may use these
        // hooks itself without deadlocking on g_lock.
        std::lock_guard<std::mutex> lk(g_lock);
        p = g_provider;
    }
    return p ? p() : nullptr;
}

void setResetNeededHandler(std::function<void()> handler)
{
    std::lock_guard<std::mutex> lk(g_lock);
    g_reset = std::move(handler);
}

void resetNeeded()
{
    std::function<void()> r;
    {
        std::lock_guard<std::mutex> lk(g_lock);
        r = g_reset;
    }
    if (r)
        r();
}

void setTestMode(bool on) { g_testMode = on; }
bool testMode() { return g_testMode; }

}  // namespace ModelHooks
