#pragma once
// What the alert views ask of the main window, which lives above them: its pause of the
// graph and the alert opened on its alerts tab. The main window connects the signals.
#include <alert_info.h>

#include <QObject>

class CDataProxy;

class CAlertWindowPort : public QObject {
    Q_OBJECT
public:
    static CAlertWindowPort& instance();

    bool isPaused() const;
    // Asks the window to pause or resume; it answers with pauseChanged when the state moves.
    void setPause(bool pause) { emit pauseRequested(pause); }
    void showAlert(const AlertInfo& alert) { emit alertRequested(alert); }
    // The alerts tab lists the local store's alerts only: another server's alert has no row
    // there, and its id may name a different local alert.
    bool alertsTabHolds(const CDataProxy* store) const;

signals:
    void pauseRequested(bool pause);
    void pauseChanged(bool pause);
    void alertRequested(const AlertInfo& alert);
};

#include <controls/local_data_proxy.h>
