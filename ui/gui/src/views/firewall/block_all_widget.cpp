/*
 * Builds the card from its form, then wires two things that run on their own: the animation and
 * the mode button. The animation starts with either the opening or the looping strip and moves to
 * the loop through toLoopAnimation when a run finishes. Choices made on the card's button are
 * re-emitted on the page button's actions, so the card holds no mode logic. Icons arrive one at a
 * time through addAppIcon and stay in one set for the life of the card.
 */
#include "block_all_widget.h"

#include "firewall_drop_down_button.h"
#include "firewall_tray_animation.h"
#include "firewall_tray_window.h"
#include "ui_block_all_widget.h"

#include <app_descriptor.h>

#include <controls/app_pixmap.h>
#include <shell/language_fonts.h>

#include <QAction>
#include <QIcon>

namespace {

// Both %1 marks are filled by a single arg() call with the UI font family, and the selectors match
// object names set in the form.
const char* const sheet =
    "#ballNameLabel { color: #464849; font: bold 14px \"%1\"; padding-top: -2px; }\n"
    "#ballDescLabel { font: normal 12px \"%1\"; color: #737778; padding-top: -2px; padding-left: 1px; "
    "margin-left: -1px; }\n"
    "#blockAllAnimFrame { border-width: 0px; border-image: url(:/FirewallTrayWindow/animation_frame.png); }\n";

}  // namespace

CBlockAllWidget::CBlockAllWidget(CFirewallDropDownButton* pageButton, QWidget* parent)
    : QWidget(parent), ui(std::make_unique<Ui::CBlockAllWidget>()),
      loopStrip(QStringLiteral(":/FirewallTrayWindow/block_all_loop_animation.png")),
      initStrip(QStringLiteral(":/FirewallTrayWindow/block_all_init_animation.png"))
{
    ui->setupUi(this);
    ui->ballAppsIconsLayout->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    setStyleSheet(QString::fromLatin1(sheet).arg(uiFont(-1, -1).family()));
    ui->ballMenuButton->setIcons(QStringLiteral(":/FirewallTrayWindow/ftw_dropdown_normal.png"),
                                 QStringLiteral(":/FirewallTrayWindow/ftw_dropdown_hover.png"),
                                 QStringLiteral(":/FirewallTrayWindow/ftw_dropdown_pressed.png"));
    initMenuButton();
    ui->ballMenuButton->setElidedText(ui->ballMenuButton->blockAllAction->text());

    animation_ = new CFirewallTrayAnimation(ui->blockAllAnimFrame);
    animation_->setObjectName(QStringLiteral("blockAllAnimation"));
    animation_->setGeometry(4, 4, 36, 36);
    animation_->setFixedSize(36, 36);
    animation_->setPauseBetweenLoops(true);
    // While no block-all card is up yet the opening strip plays first; otherwise the card goes
    // straight to the loop.
    if (!isBlockAllShown())
        animation_->setPixmap(initStrip, frameSize, false, true);
    else
        animation_->setPixmap(loopStrip, frameSize, true, false);
    connect(animation_, &CFirewallTrayAnimation::animationFinished, this, &CBlockAllWidget::toLoopAnimation);

    // The card's button only forwards the choice: the page's handlers change the mode.
    CFirewallDropDownButton* own = ui->ballMenuButton;
    if (pageButton) {
        // Emitting triggered directly runs the page's handlers without toggling the page action's
        // own check mark, which trigger() would do. With pageButton as context the connection ends
        // with that button, so the captured pointer can't outlive it.
        connect(own->clickToBlockAction, &QAction::triggered, pageButton,
                [pageButton] { emit pageButton->clickToBlockAction->triggered(true); });
        connect(own->askToConnectAction, &QAction::triggered, pageButton,
                [pageButton] { emit pageButton->askToConnectAction->triggered(true); });
    }
}

// Defined here because the unique_ptr needs the complete Ui class, which the header only declares.
CBlockAllWidget::~CBlockAllWidget() = default;

void CBlockAllWidget::initMenuButton()
{
    CFirewallDropDownButton* b = ui->ballMenuButton;
    b->setCheckable(true);
    b->updateMenuIcons();
    b->blockAllAction->setChecked(true);
    b->setIcon(QIcon(QStringLiteral(":/FirewallTab/firewall_menu_block_all.png")));
    // updateMenuIcons has already updated the view once, but before the check mark and icon were
    // set, so it is updated again.
    b->updateView();
}

void CBlockAllWidget::toLoopAnimation()
{
    animation_->setPixmap(loopStrip, frameSize, true, false);
    // A strip that gave no frames has nothing to play, so the pause is not started.
    if (animation_->frameCount() > 0)
        animation_->startPause();
}

void CBlockAllWidget::addAppIcon(const AppDescriptor& app)
{
    auto* label = new QLabel(ui->ballAppsIconsWidget);
    label->setFixedSize(18, 16);
    label->setPixmap(appPixmap(app));
    label->setToolTip(app.displayName());
    // The set holds plain pointers and the parent widget owns the labels. The label is counted
    // before the size test, so the tenth still gets a place and the eleventh is hidden.
    icons.insert(label);
    // Room for ten icons; later ones are kept but not shown.
    if (icons.size() <= 10) {
        ui->ballAppsIconsLayout->addWidget(label);
        label->show();
    } else {
        label->hide();
    }
}

// Changes only the text and icon of the card's button; the checked action and the firewall's mode
// stay as they are.
void CBlockAllWidget::setMenuMode(bool askMode)
{
    CFirewallDropDownButton* b = ui->ballMenuButton;
    static const QIcon ask(QStringLiteral(":/FirewallTab/firewall_menu_ask.png"));
    static const QIcon click(QStringLiteral(":/FirewallTab/firewall_menu_click_block.png"));
    b->setElidedText(askMode ? b->askToConnectAction->text() : b->clickToBlockAction->text());
    b->setIcon(askMode ? ask : click);
}
