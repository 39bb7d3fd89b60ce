/*
 * Chooses which of the four pictures a connection shows and leaves the blending to the base class.
 * updateState is the one place that decides; a shared timer, the connection's state signal and
 * each setter lead to it. It compares the wanted picture with shown_, so a new fade is requested
 * only on a change.
 */
#include "remote_state_pixmap.h"

#include <connection_controller.h>
#include <data_proxy.h>
#include <shell/root_gui_manager.h>

#include <libcore/time/clock.h>

#include <tuple>

CRemoteStatePixmap::CRemoteStatePixmap(CConnectionController* connection) : CStatePixmap(QPixmap())
{
    connect(&CRootGUIManager::instance().secondTimer, &QTimer::timeout, this, &CRemoteStatePixmap::updateState);
    setConnection(connection);
}

CRemoteStatePixmap::~CRemoteStatePixmap() = default;

void CRemoteStatePixmap::setConnection(CConnectionController* connection)
{
    // Drops all links from the old connection to this object, so a replaced one can no longer
    // trigger updates; the QPointer reads null if it was destroyed.
    if (connection_)
        disconnect(connection_, nullptr, this, nullptr);
    connection_ = connection;
    if (connection_)
        connect(connection_, &CConnectionController::connectionStateChanged, this, &CRemoteStatePixmap::updateState);
    updateState();
}

void CRemoteStatePixmap::setStatePixmaps(const std::array<QPixmap, 4>& pictures)
{
    pictures_ = pictures;
    // Recording Offline first keeps updateState from setting it again; an online connection then
    // fades from it.
    shown_ = Offline;
    setPixmap(pictures_[Offline], true);
    updateState();
}

void CRemoteStatePixmap::setDataProxy(CDataProxy* store)
{
    store_ = store;
    updateState();
}

void CRemoteStatePixmap::updateState()
{
    const bool online = store_ || (connection_ && connection_->isConnected());
    if (!online) {
        // The heavy flag and its time stay as they were.
        if (shown_ != Offline) {
            shown_ = Offline;
            setPixmap(pictures_[Offline], false);
        }
        hideModificator();
        return;
    }
    CDataProxy* d = store_ ? store_ : connection_->dataProxy();
    std::uint64_t in = 0, out = 0;
    if (d)
        std::tie(in, out) = d->averageRate(5);
    const bool heavyNow = in + out > heavyThreshold;
    const std::time_t now = std::time_t(zorvane::libcore::clock::wall_seconds());
    int wanted = Normal;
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
    if (wanted != shown_) {
        shown_ = wanted;
        setPixmap(pictures_[std::size_t(wanted)], false);
    }
    if (d && d->isIncognito())
        setModificator(pictures_[Incognito]);
    else
        hideModificator();
}
