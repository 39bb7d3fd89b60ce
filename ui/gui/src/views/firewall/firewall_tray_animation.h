#pragma once
// The small frame animation of the firewall's tray cards: a strip of frames side by side,
// played once (the introduction) or looped, with an optional rest on the last frame
// between passes.
#include <QPixmap>
#include <QTimer>
#include <QWidget>

class CFirewallTrayAnimation : public QWidget {
    Q_OBJECT
public:
    explicit CFirewallTrayAnimation(QWidget* parent = nullptr);

    // A frame width of 0 takes the strip's height; with doNotStart the strip waits for startFrames().
    void setPixmap(const QPixmap& strip, int frameWidth, bool doNotStart, bool playOnce);
    void setPauseBetweenLoops(bool on) { pauseBetweenLoops = on; }
    void startFrames();
    void stopFrames();
    void startPause() { pauseTimer.start(); }

    int frameCount() const { return frames; }
    int currentFrame() const { return frame; }
    int frameWidth() const { return width_; }
    bool playsOnce() const { return playOnce; }
    const QTimer& frameTimerRef() const { return frameTimer; }
    const QTimer& pauseTimerRef() const { return pauseTimer; }

signals:
    void animationFinished();

public slots:
    void nextFrame();
    void restartLoop();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QPixmap strip;
    float frameRate = 24.0f;
    int frames = 0;
    int frame = 0;
    int width_ = 0;
    QTimer frameTimer;
    QTimer pauseTimer;
    bool pauseBetweenLoops = false;
    bool playOnce = false;
};
