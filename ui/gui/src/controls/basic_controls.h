/*
 * Declares the stock-widget subclasses together with two helpers, a header model and a scroll bar
 * style. The header view holds its model by value and builds it on the same source pointer that it
 * checks before painting. Menu actions reach the drop-down button through its actionToggled slot,
 * which finds the action by sender(). The classes that take a source model or a header keep plain
 * pointers to them and do not own them, so those objects must outlive their use here.
 */
#pragma once
// The program's own thin subclasses of the stock widgets: each fixes the look and,
// for a few, adds the one behaviour the stock widget lacks.
#include <QAbstractTableModel>
#include <QCheckBox>
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QProxyStyle>
#include <QPushButton>
#include <QTableView>
#include <QTimer>

class QGraphicsOpacityEffect;
class QActionGroup;

class ZVCheckBox : public QCheckBox {
    Q_OBJECT
public:
    explicit ZVCheckBox(QWidget* parent = nullptr);
};

class ZVComboBox : public QComboBox {
    Q_OBJECT
public:
    explicit ZVComboBox(QWidget* parent = nullptr);
    void disableItem(int row);

protected:
    void paintEvent(QPaintEvent* event) override;
};

class ZVLineEdit : public QLineEdit {
    Q_OBJECT
public:
    explicit ZVLineEdit(QWidget* parent = nullptr);
};

class ZVLabel : public QLabel {
    Q_OBJECT
public:
    explicit ZVLabel(QWidget* parent = nullptr) : QLabel(parent) {}

signals:
    void clicked();

protected:
    // The release of any mouse button counts as a click, and QLabel's own handler is not called.
    void mouseReleaseEvent(QMouseEvent*) override { emit clicked(); }
};

class ZVPushButton : public QPushButton {
    Q_OBJECT
public:
    explicit ZVPushButton(QWidget* parent = nullptr);
    qreal opacity() const;

protected:
    bool event(QEvent* e) override;

private:
    // A child of the button, so it is freed with it and needs no delete.
    QGraphicsOpacityEffect* effect;
};

class ZVDropdownButton : public QPushButton {
    Q_OBJECT
public:
    explicit ZVDropdownButton(QWidget* parent = nullptr);

    QAction* addAction(const QString& text, const QVariant& data);
    QAction* checkedAction() const;
    void setIcons(const QString& normal, const QString& hover, const QString& pressed);
    QString normalImage() const { return normal_; }
    QString hoverImage() const { return hover_; }
    QString pressedImage() const { return pressed_; }

public slots:
    void updateView();
    void setCheckable(bool on);
    // Meant to be reached through a signal: called directly, it finds no sending action and leaves
    // the text alone.
    void actionToggled(bool checked);
    void showMenu();

private:
    // Kept for actions added later; setCheckable() updates the existing ones itself.
    bool checkable = false;
    // The three default pictures take effect when updateView() writes them into the style sheet.
    QString normal_ = ":/ZVDropdownButton/dropdown.png";
    QString hover_ = ":/ZVDropdownButton/dropdown_o.png";
    QString pressed_ = ":/ZVDropdownButton/dropdown_p.png";
};

class ZVTableView : public QTableView {
    Q_OBJECT
public:
    explicit ZVTableView(QWidget* parent = nullptr) : QTableView(parent) {}

protected:
    bool event(QEvent* e) override;
    void paintEvent(QPaintEvent* e) override { QTableView::paintEvent(e); }
};

// Presents a source's horizontal header as a table of one row, so that item delegates, which need
// a model index, can draw it. It is empty when the source is null. Changes in the source are not
// announced to views of this model.
class ZVHeaderModel : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit ZVHeaderModel(QAbstractItemModel* source) : source_(source) {}
    QModelIndex columnIndex(int column, const QModelIndex& parent = QModelIndex()) const;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    QAbstractItemModel* source_;
};

class ZVHeaderView : public QHeaderView {
    Q_OBJECT
public:
    ZVHeaderView(QAbstractItemModel* source, Qt::Orientation orientation, QWidget* parent = nullptr);
    const ZVHeaderModel& headerModel() const { return model_; }

protected:
    void paintEvent(QPaintEvent* e) override { QHeaderView::paintEvent(e); }
    void paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const override;

private:
    // Lives inside the view, so a reference from headerModel() is valid no longer than the view.
    ZVHeaderModel model_;
    QAbstractItemModel* source_;
};

class CAnimatedPixmapWidget : public QWidget {
    Q_OBJECT
public:
    explicit CAnimatedPixmapWidget(QWidget* parent = nullptr);
    // A width of 0 means square frames as high as the strip.
    void setFrames(const QPixmap& strip, int frameWidth = 0);
    int frameCount() const { return frameCount_; }
    int currentFrame() const { return currentFrame_; }
    const QTimer& timer() const { return timer_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void advance();

    QPixmap strip_;
    // Read once, in the constructor, to set the timer; a later change would not alter the speed.
    float frameRate = 24.0f;
    int frameCount_ = 0;
    int currentFrame_ = 0;
    int frameWidth_ = 0;
    QTimer timer_;
};

// Makes a table's vertical scroll bar reach up beside the header by overlapping it by the header's
// height.
class CTableScrollBarStyle : public QProxyStyle {
    Q_OBJECT
public:
    CTableScrollBarStyle(QHeaderView* header, QStyle* base);
    explicit CTableScrollBarStyle(QTableView* table);
    // Stores the value without asking for a new layout; it counts from the next metric query.
    void setExtent(int extent) { extent_ = extent; }

    int pixelMetric(PixelMetric metric, const QStyleOption* option = nullptr,
                    const QWidget* widget = nullptr) const override;
    int styleHint(StyleHint hint, const QStyleOption* option = nullptr, const QWidget* widget = nullptr,
                  QStyleHintReturn* returnData = nullptr) const override;

private:
    // Not owned and used without a null check, so a header must be given and must stay alive while
    // the style is in use.
    QWidget* header_;
    int extent_ = 17;
};
