#pragma once
// The mini viewer's wiring: on and off as the stored setting says, a row for each signed-in
// connection while it is on, the graph's interval and bounds and the settings' opacity
// passed on. The viewer window itself lives in views/mini.
#include <shell/formatting.h>

#include <QList>
#include <QObject>
#include <QPointer>

#include <ctime>
#include <functional>

class CConnectionController;
class CGraphPageController;
class CLocalSettings;
class MiniViewerWindow;
class QWidget;

class CMiniViewerLink : public QObject {
    Q_OBJECT
public:
    // The connections whose rows the viewer shows when it goes on.
    using Connections = std::function<QList<CConnectionController*>()>;
    CMiniViewerLink(QWidget* owner, CGraphPageController* graph, Connections connections);
    void setVisible(bool value);
    // Takes the viewer away as at the program's end (its place is stored).
    void close();
    // Sign-ins add a row and sign-outs take it away while the viewer is on.
    void follow(CConnectionController* c);
    void setInterval(ZV::Gui::Common::TimeInterval i, CConnectionController* c);
    void setBounds(time_t start, time_t end, CConnectionController* c);
    void setOpacity(int value);
    // The viewer's place and opacity, with the frame's.
    void storeGeometry(CLocalSettings* store) const;

signals:
    void settingsRequested();

private:
    void show();
    void add(CConnectionController* c);
    void remove(CConnectionController* c);
    void watch();

    QWidget* owner_;
    CGraphPageController* graph_;
    Connections connections_;
    QPointer<MiniViewerWindow> viewer_;
};
