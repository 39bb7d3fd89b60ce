#pragma once
// Address lines of the firewall and network views, reused by the alert and host cells.
// GUI thread only.
#include <QPixmap>
#include <QString>

#include <string>

class IpAdress;
class QPainter;
class QRect;

// The cached flag picture of a country code (any case; empty: the default flag).
QPixmap countryFlagPixmap(const std::string& countryCode);
// The default flag, then 21 px further right the address, elided at the right.
void paintIpAddressLine(QPainter* painter, const QRect& rect, const IpAdress& address);
// The hardware-address picture, then 21 px further right the text, elided at the right.
void paintMacAddressLine(QPainter* painter, const QRect& rect, const QString& text);
