/*
 * Plays a horizontal strip of frames with two timers: frameTimer advances the frame index, and
 * pauseTimer holds a still picture until restartLoop() begins the next pass. setPixmap() resets
 * both timers and works out the frame count, and paintEvent() turns the index into a source
 * rectangle.
 */
#include "firewall_tray_animation.h"

#include <QPainter>

CFirewallTrayAnimation::CFirewallTrayAnimation(QWidget* parent) : QWidget(parent)
{
    // 1000 / 24 is cut to 41 ms.
    frameTimer.setInterval(int(1000 / frameRate));
    pauseTimer.setSingleShot(true);
    pauseTimer.setInterval(5000);
    connect(&frameTimer, &QTimer::timeout, this, &CFirewallTrayAnimation::nextFrame);
    connect(&pauseTimer, &QTimer::timeout, this, &CFirewallTrayAnimation::restartLoop);
}

void CFirewallTrayAnimation::setPixmap(const QPixmap& pixmap, int frameWidth, bool doNotStart, bool once)
{
    frameTimer.stop();
    pauseTimer.stop();
    playOnce = once;
    strip = pixmap;
    frame = 0;
    // A 96 by 24 strip with frameWidth 0 gives width_ 24 and 4 frames; a null pixmap gives 0
    // frames and starts no timer.
    width_ = frameWidth != 0 ? frameWidth : strip.height();
    frames = width_ > 0 ? int(unsigned(strip.width()) / unsigned(width_)) : 0;
    if (frames == 0 || doNotStart)
        return;
    // With a rest between loops, the first pass also waits, on frame 0.
    if (playOnce || !pauseBetweenLoops)
        frameTimer.start();
    else
        pauseTimer.start();
}

void CFirewallTrayAnimation::startFrames()
{
    if (frames > 0)
        frameTimer.start();
}

void CFirewallTrayAnimation::stopFrames() { frameTimer.stop(); }

void CFirewallTrayAnimation::nextFrame()
{
    if (frames == 0)
        return;
    ++frame;
    if (frame >= frames) {
        if (playOnce) {
            // The card loads its loop strip at once, so the strip's end is never drawn past.
            frame = frames - 1;
            emit animationFinished();
            return;
        }
        frame = 0;
        if (pauseBetweenLoops) {
            frameTimer.stop();
            pauseTimer.start();
            frame = frames - 1;
        }
    }
    if (isVisible())
        update();
}

void CFirewallTrayAnimation::restartLoop()
{
    frame = 0;
    frameTimer.start();
    if (isVisible())
        update();
}

void CFirewallTrayAnimation::paintEvent(QPaintEvent*)
{
    if (frames == 0)
        return;
    QPainter p(this);
    p.drawPixmap(QPoint(0, 0), strip, QRect(width_ * frame, 0, width_, strip.height()));
}
