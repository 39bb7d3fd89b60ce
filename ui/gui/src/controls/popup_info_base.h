#pragma once
// The base of every information bubble: a nine-slice background with an arrow that
// points at what the bubble describes, the choice of its side, one bubble at a time,
// and the rules that close it.
#include <QMargins>
#include <QObject>
#include <QPixmap>
#include <QPointer>
#include <QRect>
#include <QTimer>
#include <QWidget>

#include <functional>

class CPopupInfoBaseWidget : public QWidget {
    Q_OBJECT
public:
    CPopupInfoBaseWidget(QWidget* parent, int placementFlags);
    ~CPopupInfoBaseWidget() override;

    void setBackground(const QPixmap& image, const QMargins& frameMargins, const QMargins& anchorOverlap);
    void setArrowPixmap(const QPixmap& image, int side);
    void showInfo(const QRect& placement, const QRect& anchor);
    virtual void placeAt(const QRect& placement);

    int currentSide() const { return side_; }
    int arrowOffset() const { return arrowOffset_; }
    QRect anchorRect() const { return anchor_; }
    bool hideTimerRunning() const { return hideTimer != 0; }

    static void closeCurrentPopup(bool force);
    static CPopupInfoBaseWidget* currentPopup();
    // The main window, whose moves and resizes close a bubble without a parent.
    static void setMainWindow(QWidget* window);
    static QWidget* mainWindow();

public slots:
    void closeInfo();

signals:
    void infoClosing();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void timerEvent(QTimerEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void notifyClosing();
    QPixmap arrowFor(int side) const;
    // The steps of placeAt: the room (the parent or the screen, less visible scroll bars),
    // the side it leaves, the room on that side, and the bubble's corner there.
    QRect placementArea(const QRect& placement);
    int chooseSide(const QRect& area, const QRect& placement) const;
    QRect areaOnSide(QRect area, const QRect& placement) const;
    QPoint positionOnSide(const QRect& placement) const;

    int flags_;
    QPixmap background_;
    QMargins frame_;
    QMargins overlap;
    int side_ = 1;
    QPixmap arrows[4];
    QRect placement_;
    QRect anchor_;
    int arrowOffset_ = 0;
    int hideTimer = 0;
    bool closingNotified = false;
};

// Opens a bubble once the pointer has rested 400 ms on a hot area, or at once on a
// click inside it; a click elsewhere cancels the wait.
class CDelayedPopup : public QObject {
    Q_OBJECT
public:
    CDelayedPopup();
    static CDelayedPopup& instance();

    void schedule(std::function<void()> action, const QRect& trigger);
    bool pending() const { return bool(m_action); }
    const QTimer& timer() const { return timer_; }

public slots:
    bool tryShowPopup();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::function<void()> m_action;
    QRect trigger_;
    QTimer timer_;
};

void showPopupDelayed(std::function<void()> action, const QRect& trigger);
