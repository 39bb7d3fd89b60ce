/*
 * Chooses among four pictures by polling. The shared second timer, and the controller's state
 * signal once setConnection() has run, lead to updateState(), which compares the wanted picture
 * and incognito state with those shown and touches the base class only on a change.
 */
#include "tray_state_pixmap.h"

#include <connection_controller.h>
#include <data_proxy.h>
#include <shell/root_gui_manager.h>

#include <libcore/time/clock.h>

#include <tuple>

CTrayStatePixmap::CTrayStatePixmap(CConnectionController* connection)
    : CStatePixmap(QPixmap())
    , connection_(connection)
{
    connect(&CRootGUIManager::instance().secondTimer, &QTimer::timeout, this, &CTrayStatePixmap::updateState);
    updateState();
}

void CTrayStatePixmap::setConnection(CConnectionController* connection)
{
    // Drops this object's connections to the old controller only; the second timer is another
    // sender and goes on.
    if (connection_)
        disconnect(connection_, nullptr, this, nullptr);
    connection_ = connection;
    if (connection_)
        connect(connection_, &CConnectionController::connectionStateChanged, this, &CTrayStatePixmap::updateState);
    updateState();
}

void CTrayStatePixmap::setStatePixmaps(const std::array<QPixmap, 4>& pictures)
{
    pictures_ = pictures;
    // Records what is on display, so that updateState() below compares against the offline picture
    // and replaces it if needed.
    shown_ = Offline;
    setPixmap(pictures_[Offline], true);
    setModificator(pictures_[Incognito]);
    updateState();
}

void CTrayStatePixmap::setDataProxy(CDataProxy* store)
{
    store_ = store;
    updateState();
}

void CTrayStatePixmap::updateState()
{
    if (pictures_[Normal].isNull())
        return;
    const bool online = store_ || (connection_ && connection_->isConnected());
    // Being online without store_ implies a controller, so the dereference holds. The store may
    // still be null; the rate then stays 0.
    CDataProxy* d = store_ ? store_ : online ? connection_->dataProxy() : nullptr;
    int wanted = Offline;
    if (online) {
        std::uint64_t in = 0, out = 0;
        if (d)
            std::tie(in, out) = d->averageRate(5);
        const bool heavyNow = in + out > heavyThreshold;
        const std::time_t now = std::time_t(zorvane::libcore::clock::wall_seconds());
        wanted = Normal;
        if (heavyNow) {
            heavy_ = true;
            heavySince = now;
            wanted = Heavy;
        } else if (heavy_) {
            // The heavy picture stays 5 seconds after the last heavy second.
            if (now <= heavySince + 5)
                wanted = Heavy;
            else
                heavy_ = false;
        }
    }
    if (wanted != shown_) {
        shown_ = wanted;
        setPixmap(pictures_[wanted], false);
    }
    // Without a store the overlay goes too.
    const bool incognito = d && d->isIncognito();
    if (incognito != incognito_) {
        incognito_ = incognito;
        if (incognito)
            showModificator();
        else
            hideModificator();
    }
}
