/*
 * Draws one-line address cells: a small picture at the left edge, then the elided text, both
 * through paintLine.
 */
#include "address_painters.h"

#include "country_flag.h"

#include <ip_address.h>

#include <QPainter>

namespace {

constexpr int textOffset = 21;

void paintLine(QPainter* painter, const QRect& rect, const QPixmap& pm, int top, const QString& text)
{
    painter->drawPixmap(rect.left(), top, pm);
    // Moving just the left edge narrows the rectangle, so text in a 200 px cell is elided to 179.
    const QRect textRect = rect.adjusted(textOffset, 0, 0, 0);
    painter->drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter,
                      painter->fontMetrics().elidedText(text, Qt::ElideRight, textRect.width()));
}

}  // namespace

QPixmap countryFlagPixmap(const std::string& countryCode)
{
    return CCountryFlag::forCountry(QString::fromUtf8(countryCode.data(), int(countryCode.size()))).pixmap();
}

void paintIpAddressLine(QPainter* painter, const QRect& rect, const IpAdress& address)
{
    // Loaded at the first paint, when the GUI application a QPixmap needs exists.
    static const QPixmap flag(QStringLiteral(":/GeoIP_Flags/default.png"));
    paintLine(painter, rect, flag, rect.top() + (rect.height() - flag.height()) / 2, address.toString());
}

void paintMacAddressLine(QPainter* painter, const QRect& rect, const QString& text)
{
    static const QPixmap card(QStringLiteral(":/NetworkTab/mac_addr_icon.png"));
    // The added 1 rounds an odd gap up: 9 px gives 5, not 4.
    paintLine(painter, rect, card, rect.top() + (rect.height() - card.height() + 1) / 2, text);
}
