/*
 * Builds one card that asks whether an application may connect to a host, and moves it on and off
 * the screen. The constructor fills the form and prepares four property animations, two for
 * opacity and two for position, which slideIn and slideOut start in pairs. The end of the
 * fade-out, not of the slide, hides the card and emits finishedHiding. A click on either button
 * changes nothing in the card itself: it emits answered and leaves the rest to the receiver.
 */
#include "ask_connect_widget.h"

#include "firewall_tray_animation.h"
#include "firewall_tray_window.h"
#include "ui_ask_connect_widget.h"

#include <app_descriptor.h>

#include <controls/app_pixmap.h>
#include <controls/country_flag.h>
#include <shell/language_fonts.h>

#include <QEasingCurve>
#include <QGraphicsOpacityEffect>
#include <QPropertyAnimation>

namespace {

// Each %1 stands for the font family; the single arg call in the constructor replaces them all.
const char* const sheet =
    "#askNameLabel { color: #464849; font: bold 14px \"%1\"; padding-top: -2px; }\n"
    "#askDescLabel { font: normal 12px \"%1\"; color: #737778; padding-top: -2px; padding-left: 1px; "
    "margin-left: -1px; }\n"
    "#askAppNameLabel { font: normal 11px \"%1\"; color: #717577; padding-top: -2px; }\n"
    "#askIpAddrLabel { font: normal 11px \"%1\"; color: #707576; padding-top: -2px; }\n"
    "#askConnectAnimFrame { border-width: 0px; border-image: url(:/FirewallTrayWindow/animation_frame.png); }\n"
    "#askAllowButton { border-width: 0px; border-image: url(:/FirewallTrayWindow/ftw_allow_button_normal.png); "
    "color: #ffffff; font: normal 12px \"%1\"; padding-top: -4px; }\n"
    "#askAllowButton:hover { border-image: url(:/FirewallTrayWindow/ftw_allow_button_hover.png); }\n"
    "#askAllowButton:pressed { border-image: url(:/FirewallTrayWindow/ftw_allow_button_pressed.png); }\n"
    "#askDenyButton { border-width: 0px; border-image: url(:/FirewallTrayWindow/ftw_deny_button_normal.png); "
    "color: #ffffff; font: normal 12px \"%1\"; padding-top: -4px; }\n"
    "#askDenyButton:hover { border-image: url(:/FirewallTrayWindow/ftw_deny_button_hover.png); }\n"
    "#askDenyButton:pressed { border-image: url(:/FirewallTrayWindow/ftw_deny_button_pressed.png); }\n";

}  // namespace

QPixmap flagPixmapForCountry(const QString& code) { return CCountryFlag::forCountry(code).pixmap(); }

CAskConnectWidget::CAskConnectWidget(const AppDescriptor& app, const QString& host, const QString& country,
                                     QWidget* parent)
    : QWidget(parent), ui(std::make_unique<Ui::CAskConnectWidget>()),
      loopStrip(QStringLiteral(":/FirewallTrayWindow/asc_connect_loop_animation.png")),
      initStrip(QStringLiteral(":/FirewallTrayWindow/asc_connect_init_animation.png"))
{
    ui->setupUi(this);
    ui->askConnectAnimation->hide();
    // Both slides are measured from this point and not from the current position, so an
    // interrupted slide cannot shift the card's resting place.
    home = pos();
    setStyleSheet(QString::fromLatin1(sheet).arg(uiFont(-1, -1).family()));

    animation_ = new CFirewallTrayAnimation(ui->askConnectAnimFrame);
    animation_->setObjectName(QStringLiteral("askConnectAnimation"));
    animation_->setGeometry(4, 4, 36, 36);
    animation_->setFixedSize(36, 36);
    // Only the first card of the queue plays its introduction; the others wait hidden.
    if (!hasPendingAsks())
        animation_->setPixmap(initStrip, frameSize, false, true);
    else
        animation_->setPixmap(loopStrip, frameSize, true, false);
    connect(animation_, &CFirewallTrayAnimation::animationFinished, this, &CAskConnectWidget::toLoopAnimation);
    // A widget created later stacks above its older siblings, so the icon is raised again after
    // the animation has been added.
    ui->askAppAnimIconLabel->raise();

    const QPixmap icon = appPixmap(app);
    ui->askAppNameLabel->setText(app.displayName());
    ui->askAppIconLabel->setPixmap(icon);
    ui->askAppAnimIconLabel->setPixmap(icon);
    ui->askIpAddrLabel->setText(host);
    ui->askIpIconLabel->setPixmap(flagPixmapForCountry(country));
    // A name cut to the row's room beside its icon is readable in full as a tool tip.
    const int room = ui->askAppNameWidget->maximumWidth() - ui->horizontalLayout_3->contentsMargins().left() -
                     ui->askAppIconLabel->maximumWidth() - ui->horizontalLayout_3->spacing();
    for (CElidedLabel* l : {ui->askAppNameLabel, ui->askIpAddrLabel}) {
        // The style sheet's font reaches a label when it is polished; without this the text could
        // be measured in another font.
        l->ensurePolished();
        if (l->fontMetrics().horizontalAdvance(l->text()) > room)
            l->setToolTip(l->text());
    }

    // Both fades drive this one effect, whose opacity applies to the whole card with its children.
    effect = new QGraphicsOpacityEffect(this);
    effect->setOpacity(1.0);
    setGraphicsEffect(effect);
    fadeOut = new QPropertyAnimation(effect, "opacity", this);
    fadeIn = new QPropertyAnimation(effect, "opacity", this);
    fadeOut->setStartValue(1.0);
    fadeOut->setEndValue(0.0);
    fadeIn->setStartValue(0.0);
    fadeIn->setEndValue(1.0);
    slideOut_ = new QPropertyAnimation(this, "pos", this);
    slideIn_ = new QPropertyAnimation(this, "pos", this);
    for (QPropertyAnimation* a : {fadeOut, fadeIn})
        a->setDuration(100);
    // The slide outlasts the fade: when the card is hidden after 100 of 250 ms, the curve stands
    // at 2 x 0.4 x 0.4 = 0.32, about 128 of the 400 pixels.
    for (QPropertyAnimation* a : {slideOut_, slideIn_})
        a->setDuration(250);
    for (QPropertyAnimation* a : {fadeOut, fadeIn, slideOut_, slideIn_})
        a->setEasingCurve(QEasingCurve::InOutQuad);
    connect(fadeOut, &QPropertyAnimation::finished, this, &CAskConnectWidget::onFadeOutFinished);
    // The flag means denial: allowing sends false, denying sends true. The card passes itself
    // along so that the receiver knows which one was answered.
    connect(ui->askAllowButton, &QPushButton::clicked, this, [this] { emit answered(this, false); });
    connect(ui->askDenyButton, &QPushButton::clicked, this, [this] { emit answered(this, true); });
}

CAskConnectWidget::~CAskConnectWidget() = default;

// The signal goes out last, when the frames have stopped and the card is hidden, and no member is
// touched after it.
void CAskConnectWidget::onFadeOutFinished()
{
    animation_->stopFrames();
    hide();
    emit finishedHiding(this);
}

void CAskConnectWidget::toLoopAnimation()
{
    animation_->setPixmap(loopStrip, frameSize, false, false);
    animation_->startFrames();
    ui->askAppAnimIconLabel->raise();
}

// Starting a running animation does nothing in Qt, so each is stopped first to begin again from
// its start value. With home at x = 0, leaving to the left ends at -400.
void CAskConnectWidget::slideOut(bool toLeft)
{
    slideOut_->stop();
    slideOut_->setStartValue(home);
    slideOut_->setEndValue(home + QPoint(toLeft ? -400 : 400, 0));
    slideOut_->start();
    fadeOut->stop();
    fadeOut->start();
}

// Stopping the fade-out early emits no finished signal, so onFadeOutFinished does not hide the
// returning card. Entering from the right pairs with another card leaving to the left.
void CAskConnectWidget::slideIn(bool fromRight)
{
    // A card paged back while it still slides out stays on show.
    fadeOut->stop();
    slideOut_->stop();
    slideIn_->stop();
    slideIn_->setStartValue(home + QPoint(fromRight ? 400 : -400, 0));
    slideIn_->setEndValue(home);
    // Moved before it is shown, so the card does not appear at its old place first.
    move(home + QPoint(fromRight ? 400 : -400, 0));
    show();
    fadeIn->stop();
    fadeIn->start();
    slideIn_->start();
    // The frames were stopped if the card had finished hiding, so they are started again here.
    animation_->startFrames();
}
