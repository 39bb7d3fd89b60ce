#include "alert_tray_notify.h"

#include <controls/elided_label.h>
#include <shell/language_fonts.h>
#include <shell/style_sheets.h>

#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>

CAlertTrayNotifyClicks& CAlertTrayNotifyClicks::instance()
{
    static CAlertTrayNotifyClicks clicks;
    return clicks;
}

CAlertInfoTrayNotifyWindow::CAlertInfoTrayNotifyWindow(const AlertInfo& alert, QWidget* parent)
    : CTrayNotifyWindow(parent)
    , alert_(alert)
{
    setObjectName(QStringLiteral("CAlertInfoTrayNotifyWindow"));
    resize(315, 80);
    setMinimumSize(315, 80);
    setCursor(alert.type() < 0 ? Qt::ArrowCursor : Qt::PointingHandCursor);
    setAttribute(Qt::WA_AlwaysShowToolTips);

    closeButton_ = new QPushButton(QStringLiteral("\u00d7"), this);
    closeButton_->setObjectName(QStringLiteral("closeButton"));
    closeButton_->setGeometry(288, 6, 20, 16);
    closeButton_->setFlat(true);
    closeButton_->setAutoDefault(false);
    closeButton_->setStyleSheet(appStyleSheet("alert_tray_notify.closeButton"));
    connect(closeButton_, &QPushButton::clicked, this, &QWidget::close);

    iconLabel_ = new QLabel(this);
    iconLabel_->setObjectName(QStringLiteral("iconLabel"));
    iconLabel_->setGeometry(17, 22, 35, 35);
    iconLabel_->setAlignment(Qt::AlignCenter);
    iconLabel_->setPixmap(alert.trayIcon());

    const QString family = uiFont(-1, -1).family();
    nameLabel_ = new CElidedLabel(this);
    nameLabel_->setObjectName(QStringLiteral("nameLabel"));
    nameLabel_->setGeometry(72, 16, 200, 20);
    nameLabel_->setStyleSheet(appStyleSheet("alert_tray_notify.nameLabel").arg(family));
    // Alert texts carry names from the network and the system: never markup.
    nameLabel_->setTextFormat(Qt::PlainText);
    nameLabel_->setText(alert.title());

    descLabel_ = new QLabel(this);
    descLabel_->setObjectName(QStringLiteral("descLabel"));
    descLabel_->setGeometry(72, 36, 220, 36);
    descLabel_->setWordWrap(true);
    descLabel_->setTextFormat(Qt::PlainText);
    descLabel_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    descLabel_->setStyleSheet(appStyleSheet("alert_tray_notify.descLabel").arg(family));
    descLabel_->setText(alert.trayDescription());
    descLabel_->setVisible(!descLabel_->text().isEmpty());

    showNotification();
}

void CAlertInfoTrayNotifyWindow::mousePressEvent(QMouseEvent* e)
{
    if (alert_.type() >= 0)
        emit clicked(alert_);
    e->accept();
}

void CAlertInfoTrayNotifyWindow::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath card;
    card.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
    p.fillPath(card, QColor(0xf7, 0xf7, 0xf7));
    p.setPen(QColor(0xc8, 0xc8, 0xc8));
    p.drawPath(card);
    // The icon column, as the alerts page tints it.
    QPainterPath column;
    column.addRoundedRect(QRectF(1, 1, 64, height() - 2), 3, 3);
    p.fillPath(column, QColor(0xe9, 0xec, 0xee));
}

CAlertInfoTrayNotifyWindow* showAlertTrayNotify(const AlertInfo& alert)
{
    auto* w = new CAlertInfoTrayNotifyWindow(alert);
    QObject::connect(w, &CAlertInfoTrayNotifyWindow::clicked, &CAlertTrayNotifyClicks::instance(),
                     &CAlertTrayNotifyClicks::clicked);
    return w;
}
