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

    int currentSide() const { return m_side; }
    int arrowOffset() const { return m_arrowOffset; }
    QRect anchorRect() const { return m_anchor; }
    bool hideTimerRunning() const { return m_hideTimer != 0; }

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

    int m_flags;
    QPixmap m_background;
    QMargins m_frame;
    QMargins m_overlap;
    int m_side = 1;
    QPixmap m_arrows[4];
    QRect m_placement;
    QRect m_anchor;
    int m_arrowOffset = 0;
    int m_hideTimer = 0;
    bool m_closingNotified = false;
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
    const QTimer& timer() const { return m_timer; }

public slots:
    bool tryShowPopup();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::function<void()> m_action;
    QRect m_trigger;
    QTimer m_timer;
};

void showPopupDelayed(std::function<void()> action, const QRect& trigger);
