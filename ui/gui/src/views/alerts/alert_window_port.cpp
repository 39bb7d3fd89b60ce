/*
 * Hands the alert views one shared object, and answers from the application's current pause state
 * and local store.
 */
#include "alert_window_port.h"

#include <controls/gui_state.h>

CAlertWindowPort& CAlertWindowPort::instance()
{
    static CAlertWindowPort port;
    return port;
}

bool CAlertWindowPort::isPaused() const { return CGuiState::instance().paused; }

bool CAlertWindowPort::alertsTabHolds(const CDataProxy* store) const { return store && store == rootLocalDataProxy(); }
