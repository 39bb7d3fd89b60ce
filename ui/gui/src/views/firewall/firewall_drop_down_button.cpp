/*
 * Creates the three mode actions and keeps the button's text within its width. The constructor
 * leaves "Click To Block" checked; the menu icons come only with updateMenuIcons, which the owner
 * calls.
 */
#include "firewall_drop_down_button.h"

#include <shell/language_fonts.h>

#include <QAction>
#include <QCoreApplication>
#include <QFontMetrics>
#include <QIcon>

#include <algorithm>

CFirewallDropDownButton::CFirewallDropDownButton(QWidget* parent) : ZVDropdownButton(parent)
{
    QFont f = uiFont(-1, -1);
    f.setPixelSize(12);
    setFont(f);
    setCheckable(true);
    clickToBlockAction = addAction(QCoreApplication::translate("Strings::FirewallPage", "Click To Block"), 0);
    askToConnectAction = addAction(QCoreApplication::translate("Strings::FirewallPage", "Ask To Connect"), 0);
    blockAllAction = addAction(QCoreApplication::translate("Strings::FirewallPage", "Block All"), 0);
    clickToBlockAction->setChecked(true);
    updateView();
}

void CFirewallDropDownButton::setElidedText(const QString& text)
{
    // The widest the button may grow: its layout sizes it to the text it is given, so the
    // width it has now is that of the previous, perhaps shorter, text.
    const int room = std::max(width(), maximumWidth()) - 44;
    const QFontMetrics fm(font());
    setText(fm.horizontalAdvance(text) < room ? text : fm.elidedText(text, Qt::ElideRight, room));
}

void CFirewallDropDownButton::updateMenuIcons()
{
    // The icons are loaded at the first call and shared by every button of this class.
    static const QIcon click(QStringLiteral(":/FirewallTab/firewall_menu_click_block_dd.png"));
    static const QIcon ask(QStringLiteral(":/FirewallTab/firewall_menu_ask_dd.png"));
    static const QIcon all(QStringLiteral(":/FirewallTab/firewall_menu_block_all_dd.png"));
    clickToBlockAction->setIcon(click);
    askToConnectAction->setIcon(ask);
    blockAllAction->setIcon(all);
    askToConnectAction->setEnabled(true);
    blockAllAction->setEnabled(true);
    updateView();
}
