/*
 * Keeps the mini viewer window in step with the stored visibility setting and with connections
 * signing in and out. Switching on goes through show(), which builds rows for the connections
 * already signed in; later sign-ins arrive through add() and sign-outs through remove(). The
 * window is held by a QPointer that clears itself when the window is destroyed, so the calls that
 * pass on interval, bounds, opacity and geometry test it first.
 */
#include "mini_viewer_link.h"

#include "graph_page_controller.h"

#include <connection_controller.h>

#include <settings/local_settings.h>
#include <shell/root_gui_manager.h>
#include <views/mini/mini_viewer.h>

namespace {

CLocalSettings* localStore()
{
    CRootSettings* settings = CRootGUIManager::instance().localSettings();
    return settings ? settings->settingsFile() : nullptr;
}

// With no local settings or no settings file the answer is false, so the viewer stays off.
bool viewerWanted()
{
    CLocalSettings* store = localStore();
    return store && store->guiSettings().mini_viewer().visible();
}

}  // namespace

CMiniViewerLink::CMiniViewerLink(QWidget* owner, CGraphPageController* graph, Connections connections)
    : QObject(owner), owner_(owner), graph_(graph), connections_(std::move(connections))
{}

void CMiniViewerLink::follow(CConnectionController* c)
{
    // show() follows the same connections at each switch on; the unique connection keeps one
    // sign-in from calling add() twice.
    QObject::connect(c, &CConnectionController::authorized, this, &CMiniViewerLink::add, Qt::UniqueConnection);
    QObject::connect(c, qOverload<CConnectionController*>(&CConnectionController::disconnected), this,
                     &CMiniViewerLink::remove, Qt::UniqueConnection);
}

void CMiniViewerLink::watch()
{
    QObject::connect(viewer_, &MiniViewerWindow::settingsRequested, this, &CMiniViewerLink::settingsRequested,
                     Qt::UniqueConnection);
}

void CMiniViewerLink::show()
{
    if (!viewerWanted())
        return;
    QList<CConnectionController*> connected;
    for (CConnectionController* c : connections_()) {
        // The switch on comes after the sign-ins: later ones add and remove their rows.
        follow(c);
        if (c && c->isConnected())
            connected << c;
    }
    // With nobody signed in no window is made, but the connections are followed by now, so the
    // first sign-in makes it through add().
    if (connected.isEmpty())
        return;
    viewer_ = showMiniViewerForAll(connected, owner_);
    watch();
    applyMiniViewerViews(viewer_, connected);
}

void CMiniViewerLink::close()
{
    if (viewer_) {
        viewer_->hide();
        closeMiniViewer();
    }
}

void CMiniViewerLink::setVisible(bool value)
{
    // Stored before show() runs, because show() reads the setting back and returns if it is still
    // off.
    if (CLocalSettings* store = localStore())
        store->setMiniViewerVisible(value);
    if (value)
        show();
    else
        close();
}

void CMiniViewerLink::add(CConnectionController* c)
{
    // The sign-ins stay followed after the user switched the viewer off.
    if (!c || !viewerWanted())
        return;
    viewer_ = showMiniViewerFor(c, owner_);
    watch();
    // The row's interval and bounds as the graph keeps them for that server.
    graph_->updateMiniViewer(ZV::Gui::Common::TimeInterval(c->serverSettings()->graph().scale()), c);
    graph_->updateMiniViewer(c);
}

void CMiniViewerLink::remove(CConnectionController* c) { removeFromMiniViewer(c); }

void CMiniViewerLink::setInterval(ZV::Gui::Common::TimeInterval i, CConnectionController* c)
{
    if (viewer_)
        viewer_->setViewerInterval(int(i), c);
}

void CMiniViewerLink::setBounds(time_t start, time_t end, CConnectionController* c)
{
    if (viewer_)
        viewer_->setViewerBounds(qint64(start), qint64(end), c);
}

void CMiniViewerLink::setOpacity(int value)
{
    if (viewer_)
        viewer_->setOpacityLevel(value);
}

void CMiniViewerLink::storeGeometry(CLocalSettings* store) const
{
    // Without a viewer the geometry stored earlier is left as it is.
    if (viewer_)
        store->setMiniViewerGeometry(viewer_->geometry(), viewer_->rowHeight(), viewer_->opacity());
}
