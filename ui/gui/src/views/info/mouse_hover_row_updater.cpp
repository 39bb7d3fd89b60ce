/*
 * Turns mouse events on a view's viewport into repaints of a few cells. The filter compares the
 * row under the cursor with the one it saw last and acts only when they differ. Columns may be
 * added before or after the view is set, since the list is read at each row change.
 */
#include "mouse_hover_row_updater.h"

#include <QAbstractItemView>
#include <QCursor>
#include <QEvent>

MouseHoverRowUpdater::MouseHoverRowUpdater(QAbstractItemView* parent) : QObject(parent) {}

void MouseHoverRowUpdater::setView(QAbstractItemView* view)
{
    view_ = view;
    if (!view_)
        return;
    view_->viewport()->installEventFilter(this);
    view_->viewport()->setAttribute(Qt::WA_Hover);
    view_->viewport()->setMouseTracking(true);
}

void MouseHoverRowUpdater::addColumn(quint16 column) { columns_.append(column); }

bool MouseHoverRowUpdater::eventFilter(QObject* watched, QEvent* event)
{
    const QEvent::Type type = event->type();
    if (view_ && (type == QEvent::MouseMove || type == QEvent::Enter || type == QEvent::Leave)) {
        // Where the cursor is now, not where the event says: a leave event yields no row.
        const int row = view_->indexAt(view_->viewport()->mapFromGlobal(QCursor::pos())).row();
        if (row != lastRow_) {
            const QAbstractItemModel* model = view_->model();
            for (quint16 column : columns_) {
                if (model) {
                    view_->update(model->index(row, column));
                    // Either row may be -1, off the rows or at the start; the index is then
                    // invalid and the view ignores it.
                    view_->update(model->index(lastRow_, column));
                }
            }
            lastRow_ = row;
        }
    }
    return QObject::eventFilter(watched, event);
}
