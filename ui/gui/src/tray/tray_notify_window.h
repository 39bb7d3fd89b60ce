#pragma once
// The base of the small frameless windows that pop up beside the taskbar (alerts, finished
// scans, snooze). It places a window on the taskbar's side of the primary screen, stacks the
// open ones away from the taskbar, keeps them clear of the firewall's ask-to-connect window,
// fades each out after five seconds unless the mouse rests on it, and re-stacks the others
// when one closes. A derived window builds its contents and size, then calls
// showNotification(); the window deletes itself when it closes.
#include <QDialog>
#include <QList>
#include <QPointer>
#include <QRect>
#include <QTimer>

#include <functional>

class QGraphicsOpacityEffect;
class QPropertyAnimation;

class CTrayNotifyWindow : public QDialog {
    Q_OBJECT
public:
    enum Edge { Bottom = 0, Left = 1, Top = 2, Right = 3 };

    explicit CTrayNotifyWindow(QWidget* parent = nullptr);
    ~CTrayNotifyWindow() override;

    static void arrangeAll();
    // Called by the firewall's ask-to-connect window right before it first shows itself.
    static void makeRoomForFirewallWindow();
    // Where the firewall's ask-to-connect window stands (an invalid rectangle: none);
    // the firewall view sets it when it lands.
    static void setFirewallGeometrySource(std::function<QRect()> source);
    // The screen and its available area as the placement sees them; tests set a taskbar
    // on any edge (null rectangles: the primary screen again).
    static void setScreenAreas(const QRect& screen, const QRect& available);

    static const QList<CTrayNotifyWindow*>& openWindows();
    static int taskbarEdge();

    const QTimer& closeTimer() const { return closeTimer_; }
    QPropertyAnimation* fadeAnimation() const { return fade; }
    qreal opacity() const;

public slots:
    void hideAndClose();
    void cancelHideAndClose();

protected:
    void showNotification();
    bool event(QEvent* e) override;

private:
    static void computeTaskbarEdge();
    static QRect workingArea();

    QGraphicsOpacityEffect* effect = nullptr;
    QPropertyAnimation* fade = nullptr;
    QTimer closeTimer_;
};
