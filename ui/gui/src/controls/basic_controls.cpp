/*
 * Implements the look and the few added behaviours of the program's widgets. The simple controls
 * apply a named style sheet in their constructors. The drop-down button gathers actions in its
 * menu and derives its sheet and width from them in updateView(), which has to be called after the
 * actions are added. The header view draws its sections through item delegates, fed by a one-row
 * model that repeats the source's header data. The animated widget steps through a strip of frames
 * on a timer.
 */
#include "basic_controls.h"

#include <QAbstractItemView>
#include <QActionGroup>
#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QListView>
#include <QMenu>
#include <QPainter>
#include <QStyleOptionFocusRect>
#include <QStylePainter>
#include <QStyledItemDelegate>

#include <shell/skin_info.h>

#include <shell/language_fonts.h>
#include <shell/style_sheets.h>

ZVCheckBox::ZVCheckBox(QWidget* parent) : QCheckBox(parent)
{
    setStyleSheet(appStyleSheet("basic_controls.ZVCheckBox"));
}

ZVComboBox::ZVComboBox(QWidget* parent) : QComboBox(parent)
{
    // Owned by the combo box: a delegate without a parent would outlive it.
    setItemDelegate(new QStyledItemDelegate(this));
    setStyleSheet(appStyleSheet("basic_controls.ZVComboBox"));
    setFixedHeight(27);
    view()->setTextElideMode(Qt::ElideRight);
}

// QStandardItemModel, the combo box's default model, keeps an item's flags under this role;
// writing 0 clears them all, so the row can be neither selected nor used.
void ZVComboBox::disableItem(int row) { model()->setData(model()->index(row, 0), 0, Qt::UserRole - 1); }

void ZVComboBox::paintEvent(QPaintEvent* event)
{
    QComboBox::paintEvent(event);
    QStylePainter painter(this);
    QStyleOptionComboBox opt;
    initStyleOption(&opt);
    if (opt.state & QStyle::State_HasFocus) {
        QStyleOptionFocusRect focus;
        // Copies the common part of the option, such as state and palette, into the focus option;
        // the rectangle is then drawn 1 px inside the frame, over the finished combo box.
        focus.QStyleOption::operator=(opt);
        focus.rect = opt.rect.adjusted(1, 1, -1, -1);
        painter.drawPrimitive(QStyle::PE_FrameFocusRect, focus);
    }
}

ZVLineEdit::ZVLineEdit(QWidget* parent) : QLineEdit(parent)
{
    setStyleSheet(appStyleSheet("basic_controls.ZVLineEdit"));
}

// The effect is created before the body runs and starts fully opaque; event() changes it later.
ZVPushButton::ZVPushButton(QWidget* parent) : QPushButton(parent), effect(new QGraphicsOpacityEffect(this))
{
    setGraphicsEffect(effect);
    setStyleSheet(appStyleSheet("basic_controls.ZVPushButton"));
    setFixedHeight(29);
    effect->setOpacity(1.0);
}

qreal ZVPushButton::opacity() const { return effect->opacity(); }

bool ZVPushButton::event(QEvent* e)
{
    // By the time this event arrives isEnabled() already gives the new state. The event still goes
    // on to the base class.
    if (e->type() == QEvent::EnabledChange)
        effect->setOpacity(isEnabled() ? 1.0 : 0.6);
    return QPushButton::event(e);
}

ZVDropdownButton::ZVDropdownButton(QWidget* parent) : QPushButton(parent)
{
    connect(this, &QPushButton::clicked, this, &ZVDropdownButton::showMenu);
    if (!menu())
        setMenu(new QMenu(this));
}

void ZVDropdownButton::showMenu()
{
    if (QMenu* m = menu())
        m->show();
}

// The first action creates an exclusive group owned by the menu, and later ones join the group of
// the first, so at most one is checked. The action takes over the button's current checkable
// setting.
QAction* ZVDropdownButton::addAction(const QString& text, const QVariant& data)
{
    QMenu* m = menu();
    setupMenuStyle(m);
    QActionGroup* group = nullptr;
    if (m->actions().isEmpty()) {
        group = new QActionGroup(m);
        group->setExclusive(true);
    } else {
        group = m->actions().first()->actionGroup();
    }
    QAction* action = m->addAction(text);
    if (group)
        group->addAction(action);
    action->setCheckable(checkable);
    action->setData(data);
    connect(action, &QAction::toggled, this, &ZVDropdownButton::actionToggled);
    return action;
}

void ZVDropdownButton::actionToggled(bool checked)
{
    // Switching the choice in an exclusive group toggles two actions, the old one off and the new
    // one on; just the latter may set the button's text.
    if (!checked)
        return;
    if (auto* action = qobject_cast<QAction*>(sender()))
        setText(action->text());
}

void ZVDropdownButton::setCheckable(bool on)
{
    checkable = on;
    for (QAction* a : menu()->actions())
        a->setCheckable(on);
}

// Null for an empty menu, and also while no action is checked.
QAction* ZVDropdownButton::checkedAction() const
{
    const QList<QAction*> actions = menu()->actions();
    if (actions.isEmpty() || !actions.first()->actionGroup())
        return nullptr;
    return actions.first()->actionGroup()->checkedAction();
}

// Missing pictures fall back in turn: pressed uses hover, hover uses normal. An empty normal
// picture leaves everything as it was.
void ZVDropdownButton::setIcons(const QString& normal, const QString& hover, const QString& pressed)
{
    if (normal.isEmpty())
        return;
    normal_ = normal;
    hover_ = hover.isEmpty() ? normal : hover;
    pressed_ = !pressed.isEmpty() ? pressed : !hover.isEmpty() ? hover : normal;
    updateView();
}

void ZVDropdownButton::updateView()
{
    QMenu* m = menu();
    const QList<QAction*> actions = m->actions();
    // The first action decides for the whole menu whether the sheet with room for icons is used.
    const bool icons = !actions.isEmpty() && !actions.first()->icon().isNull();
    const QString buttonSheet = appStyleSheet("basic_controls.ZVDropdownButton").arg(normal_, hover_, pressed_);
    QString menuSheet = appStyleSheet("basic_controls.ZVDropdownButton.menu");
    menuSheet += appStyleSheet(icons ? "basic_controls.ZVDropdownButton.menuIcons"
                                     : "basic_controls.ZVDropdownButton.menuNoIcons");
    menuSheet = menuSheet.arg(uiFont(-1, -1).family());

    const QFontMetrics fm = fontMetrics();
    int width = fm.horizontalAdvance(text());
    for (QAction* a : actions)
        width = qMax(width, fm.horizontalAdvance(a->text()));
    // Button and menu share the width of the widest text plus padding: 100 px of text without a
    // button icon gives 158, then held within the widget's minimum and maximum.
    width += icon().isNull() ? 58 : 65;
    width = qBound(minimumWidth(), width, maximumWidth());

    setFlat(true);
    setFixedWidth(width);
    setStyleSheet(buttonSheet);
    m->setFixedWidth(width);
    m->setStyleSheet(menuSheet);
}

bool ZVTableView::event(QEvent* e)
{
    // Layout requests are dropped before the stock view can act on them.
    if (e->type() == QEvent::LayoutRequest)
        return false;
    return QAbstractItemView::event(e);
}

QModelIndex ZVHeaderModel::columnIndex(int column, const QModelIndex& parent) const
{
    return hasIndex(0, column, parent) ? index(0, column, parent) : QModelIndex();
}

int ZVHeaderModel::rowCount(const QModelIndex&) const { return source_ ? 1 : 0; }

int ZVHeaderModel::columnCount(const QModelIndex&) const { return source_ ? source_->columnCount(QModelIndex()) : 0; }

// The row is not used: a cell's value is the source's horizontal header value for that column.
QVariant ZVHeaderModel::data(const QModelIndex& index, int role) const
{
    return source_ ? source_->headerData(index.column(), Qt::Horizontal, role) : QVariant();
}

QVariant ZVHeaderModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    return source_ ? source_->headerData(section, orientation, role) : QVariant();
}

ZVHeaderView::ZVHeaderView(QAbstractItemModel* source, Qt::Orientation orientation, QWidget* parent)
    : QHeaderView(orientation, parent), model_(source), source_(source)
{}

// Replaces the stock section drawing completely, so a column without a delegate stays unpainted.
// The index leads the delegate back to the header data through model_.
void ZVHeaderView::paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const
{
    if (!source_)
        return;
    QStyleOptionViewItem option = viewOptions();
    option.rect = rect;
    option.displayAlignment = defaultAlignment();
    option.decorationAlignment = defaultAlignment();
    if (QAbstractItemDelegate* delegate = itemDelegateForColumn(logicalIndex))
        delegate->paint(painter, option, model_.columnIndex(logicalIndex));
}

CAnimatedPixmapWidget::CAnimatedPixmapWidget(QWidget* parent) : QWidget(parent)
{
    // 1000 / 24 is cut to 41 ms.
    timer_.setInterval(int(1000 / frameRate));
    connect(&timer_, &QTimer::timeout, this, &CAnimatedPixmapWidget::advance);
}

// A null strip stops the animation and keeps the last picture. Without a width frames are taken as
// square: a 160 x 16 strip gives 10 frames of 16 px. Columns left over at the right are ignored.
void CAnimatedPixmapWidget::setFrames(const QPixmap& strip, int frameWidth)
{
    timer_.stop();
    if (strip.isNull())
        return;
    strip_ = strip;
    currentFrame_ = 0;
    frameWidth_ = frameWidth ? frameWidth : strip.height();
    frameCount_ = frameWidth_ ? strip.width() / frameWidth_ : 0;
    if (frameCount_)
        timer_.start();
}

void CAnimatedPixmapWidget::advance()
{
    if (!frameCount_)
        return;
    // The position moves on while the widget is hidden; just the repaint is saved.
    currentFrame_ = (currentFrame_ + 1) % frameCount_;
    if (isVisible())
        update();
}

void CAnimatedPixmapWidget::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.drawPixmap(QPoint(0, 0), strip_, QRect(currentFrame_ * frameWidth_, 0, frameWidth_, strip_.height()));
}

CTableScrollBarStyle::CTableScrollBarStyle(QHeaderView* header, QStyle* base) : QProxyStyle(base), header_(header) {}

CTableScrollBarStyle::CTableScrollBarStyle(QTableView* table)
    // By key: a proxy owns its base, and the table's style is usually the application's.
    : QProxyStyle(table->style()->objectName()), header_(table->horizontalHeader())
{}

// The two values add up to the extent: a header 25 px high with the default extent 17 gives an
// overlap of 25 and a spacing of -8. The height is read at each query, so a resized header counts
// from the next layout.
int CTableScrollBarStyle::pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const
{
    if (metric == PM_ScrollView_ScrollBarOverlap)
        return header_->height();
    if (metric == PM_ScrollView_ScrollBarSpacing)
        return extent_ - header_->height();
    return QProxyStyle::pixelMetric(metric, option, widget);
}

int CTableScrollBarStyle::styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                                    QStyleHintReturn* returnData) const
{
    // Qt applies the scroll bar spacing above when this hint is set.
    if (hint == SH_ScrollView_FrameOnlyAroundContents)
        return 1;
    return QProxyStyle::styleHint(hint, option, widget, returnData);
}
