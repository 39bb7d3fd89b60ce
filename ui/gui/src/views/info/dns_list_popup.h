#pragma once
// The DNS servers of an adapter that changed: the alerts list's "New:" and "Old:" lines
// with their first address and a "+N more" button, and the bubble that lists the rest.
#include <controls/popup_info_base.h>
#include <ip_address.h>

#include <QVector>

#include <memory>

namespace Ui {
class CDnsAddrListWidget;
}
class CMoreButtonPainter;
class QPainter;

class CDnsAddrListWidget : public CPopupInfoBaseWidget {
    Q_OBJECT
public:
    CDnsAddrListWidget(QWidget* parent, const QVector<IpAdress>& addresses, bool old, int sides);
    ~CDnsAddrListWidget() override;

    QRect placedAt() const { return placedAt_; }
    void placeAt(const QRect& placement) override;

private:
    std::unique_ptr<Ui::CDnsAddrListWidget> ui;
    QRect placedAt_;
};

// One line in the rectangle: its label, the first address elided, and for a longer list
// the button with the count of the others at the right.
void paintDnsAddrList(CMoreButtonPainter& button, QPainter* painter, const QRect& line, const QPoint& mousePos,
                      const QVector<IpAdress>& addresses, bool isNew);

// The hover rectangle in the widget's coordinates, as the bubble base compares it.
void showDnsAddrListPopup(QWidget* widget, QRect placeRect, QRect hoverRect, const QVector<IpAdress>& addresses,
                          bool old, int sides);
// Rectangles in the widget's coordinates; an empty hover rectangle or `immediate` opens at once.
void showDnsAddrListPopupDelayed(QWidget* widget, QRect placeRect, QRect hoverRect, const QVector<IpAdress>& addresses,
                                 bool old, bool immediate, int sides);
