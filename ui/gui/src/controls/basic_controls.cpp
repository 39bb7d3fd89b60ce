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

#include <shell/ui_fonts.h>

ZVCheckBox::ZVCheckBox(QWidget* parent) : QCheckBox(parent)
{
    setStyleSheet("QCheckBox {\n  padding-right: 4px;\n}\nQCheckBox::indicator {\n  width: 19px;\n  height: 19px;\n"
                  "  image: url(:/ZVCheckBox/check_box.png);\n}\nQCheckBox::indicator:checked {\n"
                  "  image: url(:/ZVCheckBox/check_box_checked.png);\n}\n");
}

ZVComboBox::ZVComboBox(QWidget* parent) : QComboBox(parent)
{
    // Owned by the combo box: a delegate without a parent would outlive it.
    setItemDelegate(new QStyledItemDelegate(this));
    setStyleSheet(
        "QComboBox {  font-weight: bold;   color: #515151;   border-width: 2px 26px 3px 2px;"
        "  border-image: url(:/ZVComboBox/border.png) 2px 26px 3px 2px repeat;}"
        "QComboBox:hover {  background: url(:/ZVComboBox/hover_border.png) no-repeat top left;}"
        "QComboBox::pressed {  background: url(:/ZVComboBox/pressed_border.png) no-repeat top left;}"
        "QComboBox::drop-down {  border: 0px;  width: 26px;  height: 26px;}"
        "QComboBox QAbstractItemView {  border: 2px;"
        "   border-image: url(:/ZVComboBox/list_border.png) 2px 2px 2px 2px repeat;  outline: 0px;}"
        "QAbstractItemView::item {  height: 26px;  color: #515151;}"
        "QAbstractItemView::item:selected {  height: 26px;  background-color: #d3e9ef;}"
        "QAbstractItemView::item:disabled {  height: 26px;  color: #aaaaaa;  background-color: #ffffff;}");
    setFixedHeight(27);
    view()->setTextElideMode(Qt::ElideRight);
}

void ZVComboBox::disableItem(int row)
{
    model()->setData(model()->index(row, 0), 0, Qt::UserRole - 1);
}

void ZVComboBox::paintEvent(QPaintEvent* event)
{
    QComboBox::paintEvent(event);
    QStylePainter painter(this);
    QStyleOptionComboBox opt;
    initStyleOption(&opt);
    if (opt.state & QStyle::State_HasFocus) {
        QStyleOptionFocusRect focus;
        focus.QStyleOption::operator=(opt);
        focus.rect = opt.rect.adjusted(1, 1, -1, -1);
        painter.drawPrimitive(QStyle::PE_FrameFocusRect, focus);
    }
}

ZVLineEdit::ZVLineEdit(QWidget* parent) : QLineEdit(parent)
{
    setStyleSheet("QLineEdit {  font-weight: bold;   color: #515151;   border-width: 2px 2px 3px 2px;"
                  "  border-image: url(:/ZVLineEdit/border.png) 2px 2px 3px 2px;}"
                  "QLineEdit::disabled {  color: #bebebe;"
                  "  background: url(:/ZVLineEdit/border_disabled.png) no-repeat top left;}");
}

ZVPushButton::ZVPushButton(QWidget* parent) : QPushButton(parent), effect(new QGraphicsOpacityEffect(this))
{
    setGraphicsEffect(effect);
    setStyleSheet("QPushButton {\tfont-size: 12px;\tpadding-top: 1px;\tpadding-bottom: 3px;\tborder-width: 3 3 4 3;"
                  "\tborder-image: url(:/ZVPushButton/border.png) 3 3 4 3 repeat;}"
                  "QPushButton:hover {\tborder-width: 3 3 4 3;"
                  "\tborder-image: url(:/ZVPushButton/hover_border.png) 3 3 4 3 repeat;}"
                  "QPushButton:pressed {\tborder-width: 3 3 4 3;"
                  "\tborder-image: url(:/ZVPushButton/pressed_border.png) 3 3 4 3 repeat;}");
    setFixedHeight(29);
    effect->setOpacity(1.0);
}

qreal ZVPushButton::opacity() const
{
    return effect->opacity();
}

bool ZVPushButton::event(QEvent* e)
{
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

QAction* ZVDropdownButton::checkedAction() const
{
    const QList<QAction*> actions = menu()->actions();
    if (actions.isEmpty() || !actions.first()->actionGroup())
        return nullptr;
    return actions.first()->actionGroup()->checkedAction();
}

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
    const bool icons = !actions.isEmpty() && !actions.first()->icon().isNull();
    const QString buttonSheet =
        QString("QPushButton {\n\ttext-align: center left;\n\tborder-image: url(%1) 4px 4px 4px 4px repeat;\n"
                "\tborder: 4px;\n\tpadding-top: -2px;\n\tfont-size: 12px;\n\tcolor: #777777;\n}"
                "QPushButton:hover {\n\tborder-image: url(%2) 4px 4px 4px 4px repeat;\n}\n"
                "QPushButton:pressed {\n\tborder-image: url(%3) 4px 4px 4px 4px repeat;\n}\n"
                "QPushButton:focus {\n\toutline: none;\n}\n"
                "QPushButton::menu-indicator {\n\timage: url(:/ZVDropdownButton/dropdown_ico.png);\n"
                "\tsubcontrol-position: right center;\n\ttop: 0px;\n\tleft: -7px;\n}\n")
            .arg(normal_, hover_, pressed_) +
        "QPushButton {\n\tpadding-left: 5px;\n}\n";
    QString menuSheet =
        "QMenu {\n\tfont-family: %1;\n\tfont-size: 13px;\n\tborder: none;\n\tcolor: #707070;\n\tmargin-top: -3px;\n"
        "\tmargin-bottom: -4px;\n\tpadding: 0px;\n\tborder-width: 5px 4px 8px 4px;\n"
        "\tborder-image: url(:/Shared/PopupMenu/border_image.png) 4px 4px 8px 4px repeat;\n}\n"
        "QMenu::item {\n\theight: 30px;\n\tpadding: 0px;\n\tborder: none;\n\tmargin-left: -12px;\n"
        "\tpadding-left: 22px;\n\tbackground: #ffffff;\n}\n"
        "QMenu::indicator {\n\twidth: 0px;\n\tpadding: 0px;\n\tmargin: 0px;\n\tborder: 0px;\n}\n"
        "QMenu::item:selected {\n\tbackground: #ededed;\n}\nQMenu::item:disabled {\n\tcolor: #959595;\n}\n";
    menuSheet += icons ? "QMenu::item {\n\tmargin-left: 0px;\n\tpadding-left: 25px;\n}\n"
                         "QMenu::icon {\n\ttop: 0px;\n\tleft: 5px;\n}\n"
                       : "QMenu::item {\n\tmargin-left: -12px;\n\tpadding-left: 22px;\n}\n";
    menuSheet = menuSheet.arg(uiFont(-1, -1).family());

    const QFontMetrics fm = fontMetrics();
    int width = fm.horizontalAdvance(text());
    for (QAction* a : actions)
        width = qMax(width, fm.horizontalAdvance(a->text()));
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
    if (e->type() == QEvent::LayoutRequest)
        return false;
    return QAbstractItemView::event(e);
}

QModelIndex ZVHeaderModel::columnIndex(int column, const QModelIndex& parent) const
{
    return hasIndex(0, column, parent) ? index(0, column, parent) : QModelIndex();
}

int ZVHeaderModel::rowCount(const QModelIndex&) const
{
    return source_ ? 1 : 0;
}

int ZVHeaderModel::columnCount(const QModelIndex&) const
{
    return source_ ? source_->columnCount(QModelIndex()) : 0;
}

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
{
}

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
    timer_.setInterval(int(1000 / frameRate));
    connect(&timer_, &QTimer::timeout, this, &CAnimatedPixmapWidget::advance);
}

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
    currentFrame_ = (currentFrame_ + 1) % frameCount_;
    if (isVisible())
        update();
}

void CAnimatedPixmapWidget::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.drawPixmap(QPoint(0, 0), strip_, QRect(currentFrame_ * frameWidth_, 0, frameWidth_, strip_.height()));
}

CTableScrollBarStyle::CTableScrollBarStyle(QHeaderView* header, QStyle* base) : QProxyStyle(base), header_(header)
{
}

CTableScrollBarStyle::CTableScrollBarStyle(QTableView* table)
    // By key: a proxy owns its base, and the table's style is usually the application's.
    : QProxyStyle(table->style()->objectName()), header_(table->horizontalHeader())
{
}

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
    if (hint == SH_ScrollView_FrameOnlyAroundContents)
        return 1;
    return QProxyStyle::styleHint(hint, option, widget, returnData);
}
