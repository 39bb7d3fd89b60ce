#pragma once
// The firewall's mode button: a drop-down whose menu offers the three modes; the
// page (or the block-all card) reacts to the choice and sets its text and icon.
#include <controls/basic_controls.h>

class CFirewallDropDownButton : public ZVDropdownButton {
    Q_OBJECT
public:
    explicit CFirewallDropDownButton(QWidget* parent = nullptr);

    void setElidedText(const QString& text);
    void updateMenuIcons();

    QAction* clickToBlockAction = nullptr;
    QAction* askToConnectAction = nullptr;
    QAction* blockAllAction = nullptr;
};
