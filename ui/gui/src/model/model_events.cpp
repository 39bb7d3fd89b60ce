/*
 * Creates the shared CModelEvents on first use and guards its proxy pointer, which it does not
 * own.
 */
#include "model_events.h"

CModelEvents& CModelEvents::instance()
{
    static CModelEvents events;
    return events;
}

void CModelEvents::setActiveDataProxy(CDataProxy* proxy)
{
    std::lock_guard<std::mutex> lk(lock_);
    activeProxy_ = proxy;
}

CDataProxy* CModelEvents::activeDataProxy() const
{
    std::lock_guard<std::mutex> lk(lock_);
    return activeProxy_;
}
