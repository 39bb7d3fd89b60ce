/*
 * Paints the cells of item views in layers of background, content and grid lines. One family of
 * delegates runs a fixed paint whose styled content a subclass can switch off; the other runs
 * virtual steps that a subclass replaces one at a time. Both share the helpers that fill the base,
 * lay out icon and text and look up the selection. Selection comes from a view's selection model,
 * so background and grid agree on it whatever the option's state says. Mouse events enter through
 * editorEvent and leave as signals.
 */
#include "grid_delegates.h"

#include <QAbstractItemView>
#include <QCursor>
#include <QEvent>
#include <QMouseEvent>
#include <QPainter>

namespace {
const QPixmap& closePixmap()
{
    // Loaded on the first call, not at static initialisation, because a QPixmap needs the
    // application object to exist.
    static const QPixmap pixmap(":/SettingsDialog/close_transparent.png");
    return pixmap;
}

// An invalid colour stands for the style's own grid colour. Without a view there is no style to
// ask, so the invalid colour comes back unchanged.
QColor styleGridColour(const QAbstractItemView* view, QColor colour)
{
    if (colour.isValid() || !view)
        return colour;
    return QColor::fromRgb(QRgb(view->style()->styleHint(QStyle::SH_Table_GridLineColor, nullptr, view)));
}

// Rows are counted under the index's own parent, so in a tree each branch has its own last row.
// The index must be valid, since its model is dereferenced.
bool isLastRow(const QModelIndex& index) { return index.model()->rowCount(index.parent()) == index.row() + 1; }

void fillBase(QPainter* painter, const QStyleOptionViewItem& option)
{
    painter->fillRect(option.rect, (option.features & QStyleOptionViewItem::Alternate) ? option.palette.alternateBase()
                                                                                       : option.palette.base());
}

// The style draws selected text in the HighlightedText colour, which would hide the model's
// foreground colour. Writing that colour into the role on a copy of the option keeps it visible;
// without a valid model colour the palette stays as it was.
QStyleOptionViewItem withModelTextColour(const QStyleOptionViewItem& option, const QModelIndex& index)
{
    QStyleOptionViewItem copy = option;
    const QColor c = index.data(Qt::ForegroundRole).value<QColor>();
    if (c.isValid())
        copy.palette.setColor(QPalette::All, QPalette::HighlightedText, c);
    return copy;
}
}  // namespace

// A null view, a view without a selection model and an invalid index all count as not selected.
// The grid code relies on this when it asks about the row below the last one.
bool isIndexSelected(const QAbstractItemView* view, const QModelIndex& index)
{
    if (!view || !view->selectionModel() || !index.isValid())
        return false;
    return view->selectionModel()->selection().contains(index);
}

CCustomGridItemDelegate::CCustomGridItemDelegate(QAbstractItemView* view, const QColor& lineColour,
                                                 const QColor& selectedLineColour, int gridFlags)
    : QStyledItemDelegate(view), view_(view), gridFlags_(gridFlags)
{
    lineColour_ = styleGridColour(view, lineColour);
    // lineColour_ has to be settled before this line, as it is the fallback here.
    selectedLineColour_ = selectedLineColour.isValid() ? selectedLineColour : lineColour_;
}

void CCustomGridItemDelegate::drawBackground(QPainter* painter, const QStyleOptionViewItem& option,
                                             const QModelIndex& index) const
{
    if (isIndexSelected(view_, index))
        painter->fillRect(option.rect, option.palette.highlight());
    else
        fillBase(painter, option);
}

// The background is a full fill and so must come first; the grid comes last so that styled content
// cannot cover the lines.
void CCustomGridItemDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                    const QModelIndex& index) const
{
    painter->save();
    drawBackground(painter, option, index);
    // With customContent set, a subclass draws the content after this method returns, which puts
    // it above the grid lines.
    if (!customContent) {
        if (isIndexSelected(view_, index))
            QStyledItemDelegate::paint(painter, withModelTextColour(option, index), index);
        else
            QStyledItemDelegate::paint(painter, option, index);
    }
    drawGrid(painter, option, index);
    painter->restore();
}

// Lines lie on the cell's own last pixel row and column: a cell at 0,0 of 100 by 20 has its bottom
// line at y 19 and its right line at x 99.
void CCustomGridItemDelegate::drawGrid(QPainter* painter, const QStyleOptionViewItem& option,
                                       const QModelIndex& index) const
{
    const QRect& r = option.rect;
    const int x = r.x(), y = r.y(), w = r.width(), h = r.height();
    if (isIndexSelected(view_, index)) {
        painter->setPen(selectedLineColour_);
        // GridNoLastBottomLine is not consulted for a selected cell, so a selection in the last
        // row is still closed at the bottom.
        if (gridFlags_ & GridBottomLine)
            painter->drawLine(x, y + h - 1, x + w, y + h - 1);
        if (gridFlags_ & GridRightLine)
            painter->drawLine(x + w - 1, y, x + w - 1, y + h - 1);
        return;
    }
    painter->setPen(lineColour_);
    if (gridFlags_ & GridBottomLine) {
        if (!((gridFlags_ & GridNoLastBottomLine) && isLastRow(index))) {
            // This line is also the upper border of the cell below, so it takes the selected
            // colour when that cell is selected.
            const QModelIndex below = index.model()->index(index.row() + 1, index.column(), index.parent());
            if (isIndexSelected(view_, below))
                painter->setPen(selectedLineColour_);
            painter->drawLine(x, y + h - 1, x + w, y + h - 1);
        }
    }
    if (gridFlags_ & GridRightLine)
        painter->drawLine(x + w - 1, y, x + w - 1, y + h - 1);
}

// Gives the icon's place for left-aligned content, centred vertically: a 16 pixel icon in a 24
// pixel row starts 4 pixels down. Without an icon the rectangle has zero width, so no point tests
// as inside it.
QRect spacingIconRect(const QStyleOptionViewItem& option, const QModelIndex& index, int left, int right)
{
    const QRect r = option.rect.adjusted(left, 0, -right, 0);
    const QPixmap pixmap = index.data(Qt::DecorationRole).value<QPixmap>();
    if (pixmap.isNull())
        return QRect(r.left(), r.top(), 0, r.height());
    return QRect(QPoint(r.left(), r.top() + (r.height() - pixmap.height()) / 2), pixmap.size());
}

// Measures icon, gap and text first, since centring needs the total width, then draws them. In a
// cell 100 wide with spacings 5, 2 and 5, a 16 pixel icon and a reserve of 15, the text may take
// 90 - 15 - 18 = 57 pixels before it is elided. The painter's font and pen are left changed, so
// callers save and restore it.
void paintSpacingContent(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index,
                         int leftSpacing, int iconSpacing, int rightSpacing, int reserve)
{
    const QRect r = option.rect.adjusted(leftSpacing, 0, -rightSpacing, 0);
    const QPixmap pixmap = index.data(Qt::DecorationRole).value<QPixmap>();
    const QString text = index.data(Qt::DisplayRole).toString();
    const QVariant alignVar = index.data(Qt::TextAlignmentRole);
    // The branches below compare the whole value: a model that wants content at the right returns
    // AlignRight alone, because with AlignVCenter added the layout starts at the left.
    const int alignment = alignVar.isValid() ? alignVar.toInt() : int(option.displayAlignment);

    int contentWidth = pixmap.isNull() ? 0 : pixmap.width();
    int textWidth = 0;
    QString shown;
    if (!text.isEmpty()) {
        if (!pixmap.isNull())
            contentWidth += iconSpacing;
        const QVariant fontVar = index.data(Qt::FontRole);
        // The font must be set before measuring, as fontMetrics follows the painter. Without a
        // FontRole the application's default font is used, not the option's.
        painter->setFont(fontVar.isValid() ? fontVar.value<QFont>() : QFont());
        shown = painter->fontMetrics().elidedText(text, Qt::ElideRight, r.width() - reserve - contentWidth);
        textWidth = painter->fontMetrics().horizontalAdvance(shown);
        contentWidth += textWidth;
    }
    int iy = (r.height() - pixmap.height()) / 2 + r.y();
    // An icon of odd height sits one pixel lower: 15 in a row of 20 gives 2, then 3.
    if (pixmap.height() % 2)
        iy += 1;
    int x;
    if (alignment == Qt::AlignRight) {
        // Right-aligned content is mirrored, with the icon at the edge and the text to its left.
        // Both branches leave x at the text's left edge, which the text drawing depends on.
        x = r.right();
        if (!pixmap.isNull()) {
            painter->drawPixmap(x - pixmap.width(), iy, pixmap);
            x -= pixmap.width() + (text.isEmpty() ? 0 : iconSpacing);
        }
        x -= textWidth;
    } else {
        x = r.left();
        if (alignment == Qt::AlignCenter)
            x += (r.width() - contentWidth) / 2;
        if (!pixmap.isNull()) {
            painter->drawPixmap(x, iy, pixmap);
            x += pixmap.width() + (text.isEmpty() ? 0 : iconSpacing);
        }
    }
    if (!text.isEmpty()) {
        painter->setPen(index.data(Qt::ForegroundRole).value<QColor>());
        QRect tr = r;
        tr.setLeft(x);
        // QRect's right edge is inclusive, so the rectangle is one pixel wider than the measured
        // text.
        tr.setRight(x + textWidth);
        if (painter->fontMetrics().height() % 2)
            tr.translate(0, -1);
        // x already holds the centred position, so centred text is drawn from the left of its
        // tight rectangle.
        const int flags =
            alignment == Qt::AlignCenter ? (Qt::AlignLeft | Qt::AlignVCenter) : (alignment | Qt::AlignVCenter);
        painter->drawText(tr, flags, shown);
    }
}

CCustomSpacingItemDelegate::CCustomSpacingItemDelegate(QAbstractItemView* view, const QColor& lineColour,
                                                       const QColor& selectedLineColour, int gridFlags)
    : CCustomGridItemDelegate(view, lineColour, selectedLineColour, gridFlags)
{
    // The cursor is looked up only while painting, so the close button appears or vanishes with a
    // repaint; the timer supplies repaints when no mouse event does.
    connect(
        &hoverTimer_, &QTimer::timeout, this,
        [this] {
            if (view_)
                view_->viewport()->update();
        },
        Qt::DirectConnection);
    // Without this the base paint would draw the styled text underneath the spacing layout.
    customContent = true;
}

void CCustomSpacingItemDelegate::setCloseButtonVisible(bool on)
{
    closeButtonVisible_ = on;
    if (on) {
        // Starting a running timer would restart its interval, so repeated calls leave it alone.
        if (!hoverTimer_.isActive())
            hoverTimer_.start(200);
    } else {
        hoverTimer_.stop();
    }
}

// Places the button 7 pixels from the right edge and one below the middle: an 8 by 8 pixmap in a
// cell of 100 by 20 at 0,0 lands at 85,7. While the button is off the rectangle is empty and
// contains no point, so a release cannot emit closePressed.
QRect CCustomSpacingItemDelegate::closeButtonRect(const QStyleOptionViewItem& option, const QModelIndex&) const
{
    if (!closeButtonVisible_)
        return QRect();
    const QPixmap& p = closePixmap();
    const QRect& cell = option.rect;
    return QRect(cell.x() + cell.width() - p.width() - 7, cell.y() + (cell.height() - p.height()) / 2 + 1, p.width(),
                 p.height());
}

QRect CCustomSpacingItemDelegate::iconRect(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    return spacingIconRect(option, index, leftSpacing, rightSpacing);
}

void CCustomSpacingItemDelegate::paintContent(QPainter* painter, const QStyleOptionViewItem& option,
                                              const QModelIndex& index, int reserve) const
{
    paintSpacingContent(painter, option, index, leftSpacing, iconSpacing, rightSpacing, reserve);
}

void CCustomSpacingItemDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                       const QModelIndex& index) const
{
    CCustomGridItemDelegate::paint(painter, option, index);
    painter->save();
    // The reserve depends on the button being enabled, not on the cursor, so the text is not
    // elided anew when the mouse enters the cell.
    paintContent(painter, option, index, closeButtonVisible_ ? 15 : 0);
    if (closeButtonVisible_ && view_) {
        // option.rect is in viewport coordinates, so the global cursor position has to be mapped
        // before the test.
        const QPoint pos = view_->viewport()->mapFromGlobal(QCursor::pos());
        if (option.rect.contains(pos))
            painter->drawPixmap(closeButtonRect(option, index).topLeft(), closePixmap());
    }
    painter->restore();
}

// Emits the signals first and then passes the event to the styled delegate, whose result tells the
// view whether it was handled.
bool CCustomSpacingItemDelegate::editorEvent(QEvent* event, QAbstractItemModel* model,
                                             const QStyleOptionViewItem& option, const QModelIndex& index)
{
    switch (event->type()) {
    case QEvent::MouseMove:
        emit mouseEvent(static_cast<QMouseEvent*>(event), iconRect(option, index), option.rect, index);
        // The whole viewport is repainted because the button must also disappear from the cell the
        // cursor has left.
        if (closeButtonVisible_ && view_)
            view_->viewport()->update();
        break;
    case QEvent::Enter:
    case QEvent::Leave:
        if (closeButtonVisible_ && view_)
            view_->viewport()->update();
        break;
    case QEvent::MouseButtonRelease:
        if (closeButtonRect(option, index).contains(static_cast<QMouseEvent*>(event)->pos()))
            emit closePressed(index);
        break;
    default:
        break;
    }
    return QStyledItemDelegate::editorEvent(event, model, option, index);
}

CCheckBoxDelegate::CCheckBoxDelegate(QAbstractItemView* view, const QPixmap& checked, const QPixmap& unchecked,
                                     const QColor& lineColour, const QColor& selectedLineColour, int gridFlags)
    : CCustomSpacingItemDelegate(view, lineColour, selectedLineColour, gridFlags), m_checked(checked),
      unchecked_(unchecked)
{}

// customContent, set by the spacing constructor, keeps styled text out of the base call. A cell
// without a check state stays blank, and no close button is drawn here.
void CCheckBoxDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    // Background and grid only: the pixmap takes the place of the spacing delegate's content.
    CCustomGridItemDelegate::paint(painter, option, index);  // NOLINT(bugprone-parent-virtual-call)
    painter->save();
    const QRect r = option.rect.adjusted(leftSpacing, 0, 0, 0);
    const QVariant state = index.data(Qt::CheckStateRole);
    if (state.isValid()) {
        // A state held as an integer counts as checked when it is not zero, so PartiallyChecked
        // (1) shows the same pixmap as Checked (2).
        const QPixmap& p = state.toBool() ? m_checked : unchecked_;
        if (!p.isNull())
            painter->drawPixmap(r.left(), r.top() + (r.height() - p.height()) / 2, p);
    }
    painter->restore();
}

// GridNoLastBottomLine has no effect here, since no index is passed; a caller that honours it
// decides before calling.
void drawGridLines(int flags, QPainter* painter, const QRect& r, const QColor& colour)
{
    painter->save();
    painter->setPen(colour);
    const int x = r.x(), y = r.y(), w = r.width(), h = r.height();
    if (flags & GridBottomLine)
        painter->drawLine(x, y + h - 1, x + w, y + h - 1);
    if (flags & GridRightLine)
        painter->drawLine(x + w - 1, y, x + w - 1, y + h - 1);
    painter->restore();
}

CCustomGridItemDelegate2::CCustomGridItemDelegate2(QAbstractItemView* view, int gridFlags, const QColor& lineColour)
    : QStyledItemDelegate(view), gridFlags_(gridFlags), lineColour_(styleGridColour(view, lineColour))
{}

CCustomGridItemDelegate2::CCustomGridItemDelegate2(QAbstractItemView* view, const QColor& lineColour, int gridFlags)
    : CCustomGridItemDelegate2(view, gridFlags, lineColour)
{}

void CCustomGridItemDelegate2::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                     const QModelIndex& index) const
{
    // One save covers the three steps: an override may change pen or font without undoing it, but
    // the change carries over into the next step.
    painter->save();
    paintBackground(painter, option, index);
    paintContent(painter, option, index);
    paintGrid(painter, option.rect, index);
    painter->restore();
}

QSize CCustomGridItemDelegate2::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    return QStyledItemDelegate::sizeHint(option, index);
}

void CCustomGridItemDelegate2::paintBackground(QPainter* painter, const QStyleOptionViewItem& option,
                                               const QModelIndex&) const
{
    fillBase(painter, option);
}

void CCustomGridItemDelegate2::paintContent(QPainter* painter, const QStyleOptionViewItem& option,
                                            const QModelIndex& index) const
{
    QStyledItemDelegate::paint(painter, option, index);
}

void CCustomGridItemDelegate2::paintGrid(QPainter* painter, const QRect& rect, const QModelIndex&) const
{
    drawGridLines(gridFlags_, painter, rect, lineColour_);
}

// The selection is read from selectionView, which may differ from the parent. With a null
// selectionView cells are painted as unselected.
CCustomGridSelectItemDelegate::CCustomGridSelectItemDelegate(QAbstractItemView* parent,
                                                             QAbstractItemView* selectionView, int gridFlags,
                                                             const QColor& lineColour, const QColor& selectionColour)
    : CCustomGridItemDelegate2(parent, gridFlags, lineColour), selectionColour_(selectionColour), view_(selectionView)
{}

CCustomGridSelectItemDelegate::CCustomGridSelectItemDelegate(QAbstractItemView* parent,
                                                             QAbstractItemView* selectionView, const QColor& lineColour,
                                                             const QColor& selectionColour, int gridFlags)
    : CCustomGridSelectItemDelegate(parent, selectionView, gridFlags, lineColour, selectionColour)
{}

void CCustomGridSelectItemDelegate::paintBackground(QPainter* painter, const QStyleOptionViewItem& option,
                                                    const QModelIndex& index) const
{
    if (isIndexSelected(view_, index))
        painter->fillRect(option.rect, option.palette.highlight());
    else
        CCustomGridItemDelegate2::paintBackground(painter, option, index);
}

void CCustomGridSelectItemDelegate::paintContent(QPainter* painter, const QStyleOptionViewItem& option,
                                                 const QModelIndex& index) const
{
    // The styled content alone: CCustomGridItemDelegate2::paint calls this step, so not that.
    // NOLINTBEGIN(bugprone-parent-virtual-call)
    if (isIndexSelected(view_, index))
        QStyledItemDelegate::paint(painter, withModelTextColour(option, index), index);
    else
        QStyledItemDelegate::paint(painter, option, index);
    // NOLINTEND(bugprone-parent-virtual-call)
}

void CCustomGridSelectItemDelegate::paintGrid(QPainter* painter, const QRect& rect, const QModelIndex& index) const
{
    if (isIndexSelected(view_, index)) {
        drawGridLines(gridFlags_, painter, rect, selectionColour_);
        return;
    }
    // For an unselected cell the bottom line decides on the whole grid: with flags 7, rows above
    // the last get both lines and the last gets none.
    if (!(gridFlags_ & GridBottomLine))
        return;
    if ((gridFlags_ & GridNoLastBottomLine) && isLastRow(index))
        return;
    const QModelIndex below = index.model()->index(index.row() + 1, index.column(), index.parent());
    drawGridLines(gridFlags_, painter, rect, isIndexSelected(view_, below) ? selectionColour_ : lineColour_);
}

CCustomSpacingItemDelegate2::CCustomSpacingItemDelegate2(QObject* parent) : QAbstractItemDelegate(parent) {}

void CCustomSpacingItemDelegate2::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                        const QModelIndex& index) const
{
    painter->save();
    paintBackground(painter, option, index);
    paintContent(painter, option, index);
    painter->restore();
}

// Icon and text are not measured: the answer is whatever size the option already carries, so the
// row height must be set elsewhere.
QSize CCustomSpacingItemDelegate2::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const
{
    return option.rect.size();
}

bool CCustomSpacingItemDelegate2::editorEvent(QEvent* event, QAbstractItemModel* model,
                                              const QStyleOptionViewItem& option, const QModelIndex& index)
{
    if (event->type() == QEvent::MouseMove)
        emit mouseEvent(static_cast<QMouseEvent*>(event), iconRect(option, index), option.rect, index);
    // The abstract base returns false, so the view goes on handling the move itself.
    return QAbstractItemDelegate::editorEvent(event, model, option, index);
}

void CCustomSpacingItemDelegate2::paintBackground(QPainter* painter, const QStyleOptionViewItem& option,
                                                  const QModelIndex&) const
{
    fillBase(painter, option);
}

void CCustomSpacingItemDelegate2::paintContent(QPainter* painter, const QStyleOptionViewItem& option,
                                               const QModelIndex& index) const
{
    // This family has no close button, so nothing is reserved.
    paintSpacingContent(painter, option, index, leftSpacing, iconSpacing, rightSpacing, 0);
}

QRect CCustomSpacingItemDelegate2::iconRect(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    return spacingIconRect(option, index, leftSpacing, rightSpacing);
}

// The parent is a plain QObject with no style to ask, so an invalid lineColour is stored as given,
// unlike in CCustomGridItemDelegate2.
CCustomSpacingGridItemDelegate::CCustomSpacingGridItemDelegate(QObject* parent, int gridFlags, const QColor& lineColour)
    : CCustomSpacingItemDelegate2(parent), gridFlags_(gridFlags), lineColour_(lineColour)
{}

CCustomSpacingGridItemDelegate::CCustomSpacingGridItemDelegate(QObject* parent, const QColor& lineColour, int gridFlags)
    : CCustomSpacingGridItemDelegate(parent, gridFlags, lineColour)
{}

void CCustomSpacingGridItemDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                           const QModelIndex& index) const
{
    painter->save();
    // The inner pair drops the font and pen left by the content before the grid is drawn; the
    // outer pair does the same for what paintGrid changes.
    painter->save();
    paintBackground(painter, option, index);
    paintContent(painter, option, index);
    painter->restore();
    paintGrid(painter, option.rect, index);
    painter->restore();
}

// With flags 6 and ten rows, rows 0 to 8 get a bottom line and row 9 gets none.
void CCustomSpacingGridItemDelegate::paintGrid(QPainter* painter, const QRect& rect, const QModelIndex& index) const
{
    if (!(gridFlags_ & GridBottomLine))
        return;
    if ((gridFlags_ & GridNoLastBottomLine) && isLastRow(index))
        return;
    drawGridLines(gridFlags_, painter, rect, lineColour_);
}

CCustomSpacingSelectItemDelegate::CCustomSpacingSelectItemDelegate(QObject* parent, QAbstractItemView* selectionView,
                                                                   int gridFlags, const QColor& lineColour,
                                                                   const QColor& selectionColour)
    : CCustomSpacingGridItemDelegate(parent, gridFlags, lineColour), selectionColour_(selectionColour),
      view_(selectionView)
{}

CCustomSpacingSelectItemDelegate::CCustomSpacingSelectItemDelegate(QObject* parent, QAbstractItemView* selectionView,
                                                                   const QColor& lineColour,
                                                                   const QColor& selectionColour, int gridFlags)
    : CCustomSpacingSelectItemDelegate(parent, selectionView, gridFlags, lineColour, selectionColour)
{}

void CCustomSpacingSelectItemDelegate::paintBackground(QPainter* painter, const QStyleOptionViewItem& option,
                                                       const QModelIndex& index) const
{
    if (isIndexSelected(view_, index))
        painter->fillRect(option.rect, option.palette.highlight());
    else
        CCustomSpacingGridItemDelegate::paintBackground(painter, option, index);
}

// Text looks the same selected or not, because its pen comes from the model's ForegroundRole and
// not from the palette.
void CCustomSpacingSelectItemDelegate::paintContent(QPainter* painter, const QStyleOptionViewItem& option,
                                                    const QModelIndex& index) const
{
    CCustomSpacingGridItemDelegate::paintContent(painter, option, index);
}

// Unlike CCustomGridSelectItemDelegate, the row below is not examined: the line above a selected
// cell keeps lineColour_.
void CCustomSpacingSelectItemDelegate::paintGrid(QPainter* painter, const QRect& rect, const QModelIndex& index) const
{
    if (isIndexSelected(view_, index))
        drawGridLines(gridFlags_, painter, rect, selectionColour_);
    else
        CCustomSpacingGridItemDelegate::paintGrid(painter, rect, index);
}
