#pragma once
// The block-all card of the firewall's tray window: while every program is blocked it
// shows the icons of those that tried to connect and a mode button to leave the mode.
#include <QPixmap>
#include <QWidget>

#include <memory>
#include <set>

class AppDescriptor;
class CFirewallDropDownButton;
class CFirewallTrayAnimation;
class QLabel;

namespace Ui {
class CBlockAllWidget;
}

class CBlockAllWidget : public QWidget {
    Q_OBJECT
public:
    // pageButton: the firewall page's mode button, which the card's own button drives.
    CBlockAllWidget(CFirewallDropDownButton* pageButton, QWidget* parent = nullptr);
    ~CBlockAllWidget() override;

    void addAppIcon(const AppDescriptor& app);
    void setMenuMode(bool askMode);

    CFirewallTrayAnimation* animation() const { return animation_; }
    const std::set<QLabel*>& iconLabels() const { return icons; }

public slots:
    void toLoopAnimation();

private:
    void initMenuButton();

    std::unique_ptr<Ui::CBlockAllWidget> ui;
    std::set<QLabel*> icons;
    CFirewallTrayAnimation* animation_ = nullptr;
    QPixmap loopStrip;
    QPixmap initStrip;
    int frameSize = 36;
};
