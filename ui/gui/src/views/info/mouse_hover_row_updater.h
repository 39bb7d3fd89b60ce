#pragma once
// Repaints the listed columns of the row the mouse enters and of the row it leaves, and
// nothing on moves within a row. A child of the view; never consumes an event.
#include <QObject>
#include <QVector>

class QAbstractItemView;

class MouseHoverRowUpdater : public QObject {
    Q_OBJECT
public:
    explicit MouseHoverRowUpdater(QAbstractItemView* parent);

    // Watches the view's viewport (hover and mouse tracking turned on).
    void setView(QAbstractItemView* view);
    void addColumn(quint16 column);

    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QAbstractItemView* view_ = nullptr;
    int lastRow_ = -1;
    QVector<quint16> columns_;
};
