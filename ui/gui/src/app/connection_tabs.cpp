/*
 * Keeps a vertical tab bar in step with the root manager's connections. The manager's added and
 * removing signals create and drop tabs, and a change of the current tab goes back to the manager
 * as the active connection. The bar itself is the list: no second one is kept, so lookups walk its
 * tabs and compare connection pointers. Once the local connection is authorized, the remote
 * servers are started from here too.
 */
#include "connection_tabs.h"

#include "remote_tabs.h"

#include <connection_controller.h>

#include <controls/ex_tab_bar.h>
#include <shell/root_gui_manager.h>

namespace {

// The tab's widget sits in its left button slot. The result is null for an index out of range,
// such as the -1 that currentChanged gets from an empty bar, so callers must test it.
CRemoteTabWidget* tabAt(const CExTabBar* bar, int i)
{
    return qobject_cast<CRemoteTabWidget*>(bar->tabButton(i, QTabBar::LeftSide));
}

}  // namespace

CConnectionTabs::CConnectionTabs(CExTabBar* bar, QWidget* owner) : QObject(owner), bar_(bar), owner_(owner)
{
    setUpBar();
    QObject::connect(bar_, &QTabBar::currentChanged, this, &CConnectionTabs::currentChanged);
    CRootGUIManager& root = CRootGUIManager::instance();
    QObject::connect(&root, &CRootGUIManager::localConnectionAdded, this, &CConnectionTabs::add);
    QObject::connect(&root, &CRootGUIManager::remoteConnectionAdded, this, &CConnectionTabs::add);
    QObject::connect(&root, &CRootGUIManager::connectionRemoving, this, &CConnectionTabs::remove);
}

void CConnectionTabs::setUpBar()
{
    bar_->setTabImage(7, QPixmap(QStringLiteral(":/ExTabBar/tab_border.png")), QMargins(5, 7, 4, 7));
    bar_->setTabImage(15, QPixmap(QStringLiteral(":/ExTabBar/selected_tab_border.png")), QMargins(5, 7, 4, 7));
    bar_->setTabImage(1, QPixmap(QStringLiteral(":/ExTabBar/1_tab_border.png")), QMargins(5, 7, 5, 7));
    bar_->setTabImage(9, QPixmap(QStringLiteral(":/ExTabBar/1_selected_tab_border.png")), QMargins(5, 7, 4, 7));
    bar_->setTabMargins(7, QMargins(0, -3, 0, 0));
    bar_->setBaseImage(QPixmap(QStringLiteral(":/ExTabBar/tabBase.png")), QMargins(0, 4, 3, 4));
    bar_->setDocumentMode(true);
    bar_->setUsesScrollButtons(false);
    // The user can drag tabs about, so an index must not be stored as the identity of a
    // connection.
    bar_->setMovable(true);
    bar_->setExpanding(false);
    bar_->setShape(QTabBar::RoundedWest);
}

int CConnectionTabs::count() const { return bar_->count(); }

QList<CConnectionController*> CConnectionTabs::connections() const
{
    QList<CConnectionController*> all;
    for (int i = 0; i < bar_->count(); ++i)
        if (CRemoteTabWidget* t = tabAt(bar_, i))
            all << t->connection();
    return all;
}

void CConnectionTabs::add(CConnectionController* c)
{
    if (!c)
        return;
    bool found = false;
    for (int i = 0; i < bar_->count(); ++i)
        if (CRemoteTabWidget* t = tabAt(bar_, i); t && t->connection() == c)
            found = true;
    if (!found)
        bar_->addTabWidget(new CRemoteTabWidget(c, owner_));
    // A connection announced twice passes here twice; UniqueConnection keeps one link. Qt can
    // compare member function pointers but not lambdas, so the slot must stay a member.
    if (qobject_cast<CLocalConnectionController*>(c))
        QObject::connect(c, &CConnectionController::authorized, this, &CConnectionTabs::initRemoteConnections,
                         Qt::UniqueConnection);
    emit connectionAdded(c);
}

void CConnectionTabs::remove(CConnectionController* c)
{
    for (int i = 0; i < bar_->count(); ++i) {
        CRemoteTabWidget* t = tabAt(bar_, i);
        if (t && t->connection() == c) {
            // Removing the current tab makes the bar choose another, so currentChanged can set a
            // new active connection before tabRemoved is emitted. The widget is deleted later,
            // from the event loop.
            bar_->removeTab(i);
            t->deleteLater();
            emit tabRemoved();
            return;
        }
    }
}

void CConnectionTabs::currentChanged(int index)
{
    if (CRemoteTabWidget* t = tabAt(bar_, index))
        CRootGUIManager::instance().setActiveConnection(t->connection());
}

void CConnectionTabs::showTabOf(const CDataProxy* store)
{
    if (store == nullptr)
        return;
    for (int i = 0; i < bar_->count(); ++i) {
        CRemoteTabWidget* t = tabAt(bar_, i);
        if (t && t->connection() && t->connection()->dataProxy() == store) {
            // This also makes the connection active, through currentChanged.
            bar_->setCurrentIndex(i);
            return;
        }
    }
}

void CConnectionTabs::initRemoteConnections()
{
    // The local connection may be authorized again later; once a second tab exists, the remote
    // servers are not started anew.
    if (bar_->count() <= 1)
        CRootGUIManager::instance().initRemoteServers();
}
