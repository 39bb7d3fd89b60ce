#pragma once
// The column of connection tabs: one tab for each connection the root manager holds, in the
// order they came, the chosen one the active connection. The frame decides when the column
// is shown; this keeps its tabs in step with the connections.
#include <QList>
#include <QObject>

class CConnectionController;
class CDataProxy;
class CExTabBar;
class QWidget;

class CConnectionTabs : public QObject {
    Q_OBJECT
public:
    // The tabs are made as children of `owner` (the frame) and handed to `bar`.
    CConnectionTabs(CExTabBar* bar, QWidget* owner);

    int count() const;
    QList<CConnectionController*> connections() const;
    // Picks the tab of the connection whose store that is; none: nothing changes. The store
    // is only compared (a notification may outlive its server).
    void showTabOf(const CDataProxy* store);

signals:
    // After the tab is in the bar (a connection that had one already: none is added).
    void connectionAdded(CConnectionController* c);
    void tabRemoved();

private:
    void add(CConnectionController* c);
    void remove(CConnectionController* c);
    void currentChanged(int index);
    void initRemoteConnections();
    void setUpBar();

    CExTabBar* bar_;
    QWidget* owner_;
};
