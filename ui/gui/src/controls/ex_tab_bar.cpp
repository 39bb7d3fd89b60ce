/*
 * Paints tabs and the bar's base from nine-patch images and puts a widget in each tab added
 * through addTabWidget(). The bar forwards images and margins to its style, which stores them by
 * tab position and selection. When Qt paints, the style turns the option's position and state back
 * into the same index. Where no image is set, drawing falls through to the base style.
 */
#include "ex_tab_bar.h"

#include <QPainter>
#include <QStyleOptionTab>

namespace {
// A lone tab counts as a first tab, so it takes the image and margins of slot 0.
int positionSlot(const QStyleOptionTab* tab)
{
    switch (tab->position) {
    case QStyleOptionTab::Beginning:
    case QStyleOptionTab::OnlyOneTab:
        return 0;
    case QStyleOptionTab::End:
        return 2;
    default:
        return 1;
    }
}

void collectVisibleDescendants(const QWidget* w, QRegion& region, const QWidget* root)
{
    for (QObject* o : w->children()) {
        auto* child = qobject_cast<QWidget*>(o);
        if (!child || !child->isVisible())
            continue;
        // Mapping to the root puts nested widgets in the same coordinates as direct children, so
        // the rectangles can be united. A hidden child is skipped with its whole subtree.
        region += QRect(child->mapTo(root, QPoint(0, 0)), child->size());
        collectVisibleDescendants(child, region, root);
    }
}
}  // namespace

void CExTabBarStyle::setTabImage(int flags, const QPixmap& pixmap, const QMargins& m)
{
    // Bits 0 to 2 pick first, middle and last tab, and bit 3 switches to the selected set. Flags
    // 10 (8 + 2) give base 3 and i = 1, so patches[4] is set; one call can fill several positions.
    const int base = (flags & 8) ? 3 : 0;
    for (int i = 0; i < 3; ++i)
        if (flags & (1 << i))
            patches[base + i] = CNinePatch{pixmap, m.left(), m.top(), m.right(), m.bottom()};
}

void CExTabBarStyle::setTabMargins(int flags, const QMargins& m)
{
    for (int i = 0; i < 3; ++i)
        if (flags & (1 << i))
            margins_[i] = m;
}

void CExTabBarStyle::setBaseImage(const QPixmap& pixmap, const QMargins& m)
{
    patches[6] = CNinePatch{pixmap, m.left(), m.top(), m.right(), m.bottom()};
}

int CExTabBarStyle::tabImage(const QStyleOption* option) const
{
    const auto* tab = qstyleoption_cast<const QStyleOptionTab*>(option);
    if (!tab || tab->version < 3)
        return 1;
    // A selected last tab gives 2 + 3 = 5. An option that is no usable tab option gets 1, the
    // unselected middle image.
    return positionSlot(tab) + ((tab->state & State_Selected) ? 3 : 0);
}

void CExTabBarStyle::drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                                 const QWidget* widget) const
{
    if (element == CE_TabBarTabShape) {
        const CNinePatch& patch = patches[tabImage(option)];
        if (!patch.pixmap.isNull()) {
            patch.paint(painter, option->rect);
            return;
        }
    } else if (element == CE_TabBarTabLabel) {
        // The label is suppressed because the tab's widget supplies the content.
        return;
    }
    QProxyStyle::drawControl(element, option, painter, widget);
}

void CExTabBarStyle::drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                                   const QWidget* widget) const
{
    if (element == PE_FrameTabBarBase && !patches[6].pixmap.isNull()) {
        painter->save();
        // The target starts one image width further left: with a 12 pixel image and a rectangle at
        // x = 0, it begins at -12.
        const QRect target = option->rect.adjusted(-patches[6].pixmap.width(), 0, 0, 0);
        QRegion clip(target);
        if (widget) {
            QRegion children;
            collectVisibleDescendants(widget, children, widget);
            // Visible child widgets are cut out of the clip so that the base is not painted
            // beneath them. The save and restore around this keep the clip from affecting later
            // drawing.
            clip -= children;
        }
        painter->setClipRegion(clip);
        patches[6].paint(painter, target);
        painter->restore();
        return;
    }
    QProxyStyle::drawPrimitive(element, option, painter, widget);
}

QRect CExTabBarStyle::subElementRect(SubElement element, const QStyleOption* option, const QWidget* widget) const
{
    if (element == SE_TabBarTabLeftButton) {
        const auto* tab = qstyleoption_cast<const QStyleOptionTab*>(option);
        // The tab's widget sits inside the margins of its position: a 100 by 30 tab with margins
        // of 5 at the sides and 3 above and below leaves 90 by 24.
        return tab ? option->rect.marginsRemoved(margins_[positionSlot(tab)]) : option->rect;
    }
    return QProxyStyle::subElementRect(element, option, widget);
}

CExTabBar::CExTabBar(QWidget* parent) : QTabBar(parent), style_(new CExTabBarStyle) { setStyle(style_); }

CExTabBar::~CExTabBar()
{
    setStyle(nullptr);
    delete style_;
}

int CExTabBar::addTabWidget(QWidget* widget)
{
    const int index = addTab(QString());
    setTabButton(index, QTabBar::LeftSide, widget);
    return index;
}

void CExTabBar::setBaseImage(const QPixmap& pixmap, const QMargins& margins)
{
    // The minimum size leaves room for the image's fixed borders on both axes.
    setMinimumWidth(margins.left() + margins.right());
    setMinimumHeight(margins.top() + margins.bottom());
    style_->setBaseImage(pixmap, margins);
}

QSize CExTabBar::tabSizeHint(int index) const
{
    // The tab takes the widget's current size, not its size hint, so give the widget its size
    // before adding it.
    if (QWidget* w = tabButton(index, QTabBar::LeftSide))
        return w->size();
    return QTabBar::tabSizeHint(index);
}

QSize CExTabBar::minimumTabSizeHint(int index) const
{
    if (QWidget* w = tabButton(index, QTabBar::LeftSide))
        return w->size();
    return QTabBar::minimumTabSizeHint(index);
}
