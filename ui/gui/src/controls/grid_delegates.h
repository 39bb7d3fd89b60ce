/*
 * Declares two delegate hierarchies that split the painting of a cell differently, and the free
 * functions they share. In family A paint is the virtual entry and the background and grid helpers
 * are fixed; in family B paint sets the order and its steps are virtual. The spacing classes of
 * both report mouse moves with the icon's and the cell's rectangles, so a receiver can tell a hit
 * on the icon. Views are held as plain pointers and must stay alive while the delegates paint.
 */
#pragma once
// Cell painters of every table and list: a palette background, thin grid lines drawn by
// the delegate, a selection decided by the view's selection model, and (spacing
// delegates) an icon and an elided text laid out with fixed spacings.
#include <QAbstractItemDelegate>
#include <QColor>
#include <QPixmap>
#include <QStyledItemDelegate>
#include <QTimer>

class QAbstractItemView;

// Grid flags: 1 right line, 2 bottom line, 4 no bottom line under the last row.
enum GridFlags { GridRightLine = 1, GridBottomLine = 2, GridNoLastBottomLine = 4 };

bool isIndexSelected(const QAbstractItemView* view, const QModelIndex& index);

// Family A.
class CCustomGridItemDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    // An invalid lineColour means the style's grid colour, and an invalid selectedLineColour means
    // the same as lineColour.
    CCustomGridItemDelegate(QAbstractItemView* view, const QColor& lineColour, const QColor& selectedLineColour,
                            int gridFlags);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    QColor lineColour() const { return lineColour_; }
    QColor selectedLineColour() const { return selectedLineColour_; }
    int gridFlags() const { return gridFlags_; }
    // Requests no repaint; the new flags show when the view next paints.
    void setGridFlags(int flags) { gridFlags_ = flags; }

protected:
    // Neither helper is virtual, so a subclass alters the look by setting customContent and
    // drawing after the base paint.
    void drawBackground(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const;
    void drawGrid(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const;

    QAbstractItemView* view_;
    int gridFlags_;
    QColor lineColour_;
    QColor selectedLineColour_;
    // Set by a subclass that draws the content itself; paint then stops at background and grid.
    bool customContent = false;
};

// Replaces the styled content with the spacing layout and can show a close button in the cell
// under the cursor. While that button is enabled a timer keeps repainting the view, so enable it
// just where it is needed.
class CCustomSpacingItemDelegate : public CCustomGridItemDelegate {
    Q_OBJECT
public:
    CCustomSpacingItemDelegate(QAbstractItemView* view, const QColor& lineColour, const QColor& selectedLineColour,
                               int gridFlags);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override;

    void setCloseButtonVisible(bool on);
    bool closeButtonVisible() const { return closeButtonVisible_; }
    // In the coordinates of option.rect, and used both to draw the button and to test the click,
    // so the two cannot drift apart.
    QRect closeButtonRect(const QStyleOptionViewItem& option, const QModelIndex& index) const;
    QRect iconRect(const QStyleOptionViewItem& option, const QModelIndex& index) const;
    const QTimer& hoverTimer() const { return hoverTimer_; }

    // Spacings are in pixels and, being qint8, reach 127 at most. They are read at each paint, so
    // a change needs a repaint to show.
    qint8 leftSpacing = 5;
    qint8 iconSpacing = 2;
    qint8 rightSpacing = 5;

signals:
    // Emitted for mouse moves. The event belongs to the caller and is valid only during the
    // signal, so connect directly and do not keep the pointer.
    void mouseEvent(QMouseEvent* event, const QRect& iconRect, const QRect& cellRect, const QModelIndex& index);
    // A QModelIndex does not survive changes to the model; a receiver that acts later should keep
    // a QPersistentModelIndex.
    void closePressed(const QModelIndex& index);

protected:
    void paintContent(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index,
                      int reserve) const;

private:
    bool closeButtonVisible_ = false;
    QTimer hoverTimer_;
};

// Shows one of two pixmaps chosen by the CheckStateRole. It changes the drawing alone: clicks
// still go through the inherited editorEvent.
class CCheckBoxDelegate : public CCustomSpacingItemDelegate {
    Q_OBJECT
public:
    CCheckBoxDelegate(QAbstractItemView* view, const QPixmap& checked, const QPixmap& unchecked,
                      const QColor& lineColour, const QColor& selectedLineColour, int gridFlags);
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    void setCheckedPixmap(const QPixmap& p) { m_checked = p; }
    void setUncheckedPixmap(const QPixmap& p) { unchecked_ = p; }

private:
    QPixmap m_checked, unchecked_;
};

// The spacing layout of one cell, shared by both families.
void paintSpacingContent(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index,
                         int leftSpacing, int iconSpacing, int rightSpacing, int reserve);
QRect spacingIconRect(const QStyleOptionViewItem& option, const QModelIndex& index, int leftSpacing, int rightSpacing);
void drawGridLines(int flags, QPainter* painter, const QRect& rect, const QColor& colour);

// Family B: paint split into overridable background, content and grid steps.
class CCustomGridItemDelegate2 : public QStyledItemDelegate {
    Q_OBJECT
public:
    CCustomGridItemDelegate2(QAbstractItemView* view, int gridFlags, const QColor& lineColour);
    // Same as the constructor above with the last two arguments swapped.
    CCustomGridItemDelegate2(QAbstractItemView* view, const QColor& lineColour, int gridFlags);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    // Steps called by paint in this order; an override can replace one and leave the others.
    virtual void paintBackground(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const;
    virtual void paintContent(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const;
    virtual void paintGrid(QPainter* painter, const QRect& rect, const QModelIndex& index) const;

protected:
    int gridFlags_;
    QColor lineColour_;
};

// Adds selection to family B: highlighted background, the model's text colour kept on selected
// cells, and grid lines in selectionColour.
class CCustomGridSelectItemDelegate : public CCustomGridItemDelegate2 {
    Q_OBJECT
public:
    CCustomGridSelectItemDelegate(QAbstractItemView* parent, QAbstractItemView* selectionView, int gridFlags,
                                  const QColor& lineColour, const QColor& selectionColour);
    CCustomGridSelectItemDelegate(QAbstractItemView* parent, QAbstractItemView* selectionView, const QColor& lineColour,
                                  const QColor& selectionColour, int gridFlags);

    void paintBackground(QPainter* painter, const QStyleOptionViewItem& option,
                         const QModelIndex& index) const override;
    void paintContent(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    void paintGrid(QPainter* painter, const QRect& rect, const QModelIndex& index) const override;

protected:
    QColor selectionColour_;
    // Read for its selection model; not owned, and may be null.
    QAbstractItemView* view_;
};

// Built on QAbstractItemDelegate, so there is no editor and no style-drawn check box or focus
// frame: a cell shows just what the two steps paint.
class CCustomSpacingItemDelegate2 : public QAbstractItemDelegate {
    Q_OBJECT
public:
    explicit CCustomSpacingItemDelegate2(QObject* parent);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override;

    virtual void paintBackground(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const;
    virtual void paintContent(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const;
    QRect iconRect(const QStyleOptionViewItem& option, const QModelIndex& index) const;

    qint8 leftSpacing = 5;
    qint8 iconSpacing = 2;
    qint8 rightSpacing = 5;

signals:
    void mouseEvent(QMouseEvent* event, const QRect& iconRect, const QRect& cellRect, const QModelIndex& index);
};

// Adds a grid step after background and content. paintGrid becomes virtual at this level, so a
// subclass can recolour the lines without touching paint.
class CCustomSpacingGridItemDelegate : public CCustomSpacingItemDelegate2 {
    Q_OBJECT
public:
    CCustomSpacingGridItemDelegate(QObject* parent, int gridFlags, const QColor& lineColour);
    CCustomSpacingGridItemDelegate(QObject* parent, const QColor& lineColour, int gridFlags);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    virtual void paintGrid(QPainter* painter, const QRect& rect, const QModelIndex& index) const;

protected:
    int gridFlags_;
    QColor lineColour_;
};

// Colours background and grid lines by the selection of selectionView, while the content stays as
// the base draws it.
class CCustomSpacingSelectItemDelegate : public CCustomSpacingGridItemDelegate {
    Q_OBJECT
public:
    CCustomSpacingSelectItemDelegate(QObject* parent, QAbstractItemView* selectionView, int gridFlags,
                                     const QColor& lineColour, const QColor& selectionColour);
    CCustomSpacingSelectItemDelegate(QObject* parent, QAbstractItemView* selectionView, const QColor& lineColour,
                                     const QColor& selectionColour, int gridFlags);

    void paintBackground(QPainter* painter, const QStyleOptionViewItem& option,
                         const QModelIndex& index) const override;
    void paintContent(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    void paintGrid(QPainter* painter, const QRect& rect, const QModelIndex& index) const override;

protected:
    QColor selectionColour_;
    // Separate from the QObject parent, so the parent need not be a view; not owned.
    QAbstractItemView* view_;
};
