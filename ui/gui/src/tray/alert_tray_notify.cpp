#include "alert_tray_notify.h"

#include <controls/elided_label.h>
#include <shell/ui_fonts.h>

#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>

namespace {

QPointer<QObject>& receiver()
{
    static QPointer<QObject> r;
    return r;
}

} // namespace

CAlertInfoTrayNotifyWindow::CAlertInfoTrayNotifyWindow(const AlertInfo& alert, QWidget* parent)
    : CTrayNotifyWindow(parent)
    , m_alert(alert)
{
    setObjectName(QStringLiteral("CAlertInfoTrayNotifyWindow"));
    resize(315, 80);
    setMinimumSize(315, 80);
    setCursor(alert.type() < 0 ? Qt::ArrowCursor : Qt::PointingHandCursor);
    setAttribute(Qt::WA_AlwaysShowToolTips);

    m_closeButton = new QPushButton(QStringLiteral("\u00d7"), this);
    m_closeButton->setObjectName(QStringLiteral("closeButton"));
    m_closeButton->setGeometry(288, 6, 20, 16);
    m_closeButton->setFlat(true);
    m_closeButton->setAutoDefault(false);
    m_closeButton->setStyleSheet(QStringLiteral("QPushButton { border: 0; color: #6e7273; }"));
    connect(m_closeButton, &QPushButton::clicked, this, &QWidget::close);

    m_iconLabel = new QLabel(this);
    m_iconLabel->setObjectName(QStringLiteral("iconLabel"));
    m_iconLabel->setGeometry(17, 22, 35, 35);
    m_iconLabel->setAlignment(Qt::AlignCenter);
    m_iconLabel->setPixmap(alert.trayIcon());

    const QString family = uiFont(-1, -1).family();
    m_nameLabel = new CElidedLabel(this);
    m_nameLabel->setObjectName(QStringLiteral("nameLabel"));
    m_nameLabel->setGeometry(72, 16, 200, 20);
    m_nameLabel->setStyleSheet(
        QStringLiteral("color: #464848; font-family: \"%1\"; font-weight: bold; font-size: 12px;").arg(family));
    // Alert texts carry names from the network and the system: never markup.
    m_nameLabel->setTextFormat(Qt::PlainText);
    m_nameLabel->setText(alert.title());

    m_descLabel = new QLabel(this);
    m_descLabel->setObjectName(QStringLiteral("descLabel"));
    m_descLabel->setGeometry(72, 36, 220, 36);
    m_descLabel->setWordWrap(true);
    m_descLabel->setTextFormat(Qt::PlainText);
    m_descLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_descLabel->setStyleSheet(QStringLiteral("color: #6e7273; font-family: \"%1\"; font-size: 11px;").arg(family));
    m_descLabel->setText(alert.trayDescription());
    m_descLabel->setVisible(!m_descLabel->text().isEmpty());

    showNotification();
}

void CAlertInfoTrayNotifyWindow::mousePressEvent(QMouseEvent* e)
{
    if (m_alert.type() >= 0)
        emit clicked(m_alert);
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

void setAlertTrayNotifyReceiver(QObject* r)
{
    receiver() = r;
}

CAlertInfoTrayNotifyWindow* showAlertTrayNotify(const AlertInfo& alert)
{
    auto* w = new CAlertInfoTrayNotifyWindow(alert);
    if (QObject* r = receiver())
        QObject::connect(w, SIGNAL(clicked(AlertInfo)), r, SLOT(showForTrayNotify(AlertInfo)));
    return w;
}
