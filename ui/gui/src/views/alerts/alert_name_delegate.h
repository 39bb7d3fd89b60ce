#pragma once
// Paints one alert of the alerts page as a card: a group header when the row starts a
// group, the type icon, time and title, a one-line description, and at the right the
// details column (application, host, DNS servers or device).
#include <alert_info.h>
#include <controls/grid_delegates.h>
#include <controls/more_button_painter.h>

class QSortFilterProxyModel;

// "3:45 PM." -> "3:45 pm.": all lower case, then the first character upper case.
QString capitalizeFirst(const QString& text);

class CAlertNameDelegate : public CCustomGridItemDelegate {
    Q_OBJECT
public:
    CAlertNameDelegate(QAbstractItemView* view, const QColor& gridColour, const QColor& selectedGridColour);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    // Resting on the application, the host, a "+N more" button or a DNS line of a row
    // opens its bubble after the delay.
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override;

    // The text of a group header after eliding: dates and titles capitalised, a
    // program's name as it is.
    static QString headerLabel(const QString& text, int sortRole);
    static bool isGroupStart(const QModelIndex& index);
    static bool continuesGroup(const QModelIndex& index);
    static bool nextRowUnread(const QModelIndex& index);
    static QRect detailsRect(const QRect& r);
    QRect hostLineRect(const QRect& details, const AlertInfo& alert) const;
    QRect appLineRect(const QRect& details, const AlertInfo& alert) const;
    // The "New:" and "Old:" lines of a DNS change: each takes the whole column when the
    // other list is empty.
    QRect newServersRect(const QRect& details, const AlertInfo& alert) const;
    QRect oldServersRect(const QRect& details, const AlertInfo& alert) const;
    // One DNS line under the mouse: repaints its button when its hover state changes and,
    // on a move over the button of a longer list, asks for the bubble of the others.
    void handleDnsHover(const AlertInfo& alert, const QRect& newRect, const QRect& oldRect, const QPoint& mouse,
                        QEvent* event, bool old);

private:
    void paintGroupHeader(QPainter* p, const QRect& header, const QModelIndex& index, int sortRole) const;
    void paintAlertText(QPainter* p, QRect t, const AlertInfo& alert, int sortRole) const;
    void paintAlertDetails(QPainter* p, const QRect& d, const AlertInfo& alert, const QPoint& mouse) const;
    void handleAwayHover(const AlertInfo& alert, const QRect& d, const QPoint& mouse, bool move);
    QRect upperLine(const QRect& d) const;
    QRect lowerLine(const QRect& d) const;

    mutable CMoreButtonPainter hostButton_;
    mutable CMoreButtonPainter appButton_;
    mutable CMoreButtonPainter dnsButton_;
};
