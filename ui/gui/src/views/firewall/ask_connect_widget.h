#pragma once
// The ask card of the firewall's tray window: one program that tried to connect while the
// firewall asks, with its name and icon, the remote host and its flag, and Allow / Deny.
// The card only reports the answer; the block controller applies it.
#include <QPixmap>
#include <QPoint>
#include <QWidget>

#include <memory>

class AppDescriptor;
class CFirewallTrayAnimation;
class QGraphicsOpacityEffect;
class QPropertyAnimation;

namespace Ui {
class CAskConnectWidget;
}

// The flag of a country code (the default flag for an empty or unknown code).
QPixmap flagPixmapForCountry(const QString& code);

class CAskConnectWidget : public QWidget {
    Q_OBJECT
public:
    CAskConnectWidget(const AppDescriptor& app, const QString& host, const QString& country, QWidget* parent = nullptr);
    ~CAskConnectWidget() override;

    void slideOut(bool toLeft);
    void slideIn(bool fromRight);

    CFirewallTrayAnimation* animation() const { return animation_; }
    QPropertyAnimation* fadeOutAnimation() const { return fadeOut; }
    QPropertyAnimation* fadeInAnimation() const { return fadeIn; }
    QPropertyAnimation* slideOutAnimation() const { return slideOut_; }
    QPropertyAnimation* slideInAnimation() const { return slideIn_; }

signals:
    // block: true for Deny, false for Allow.
    void answered(CAskConnectWidget* card, bool block);
    void finishedHiding(CAskConnectWidget* card);

public slots:
    void toLoopAnimation();

private:
    void onFadeOutFinished();

    std::unique_ptr<Ui::CAskConnectWidget> ui;
    CFirewallTrayAnimation* animation_ = nullptr;
    QPixmap loopStrip;
    QPixmap initStrip;
    int frameSize = 36;
    QGraphicsOpacityEffect* effect = nullptr;
    QPropertyAnimation* fadeOut = nullptr;
    QPropertyAnimation* fadeIn = nullptr;
    QPropertyAnimation* slideOut_ = nullptr;
    QPropertyAnimation* slideIn_ = nullptr;
    QPoint home;
};
