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
    QGraphicsOpacityEffect* m_effect;
};

class ZVDropdownButton : public QPushButton {
    Q_OBJECT
public:
    explicit ZVDropdownButton(QWidget* parent = nullptr);

    QAction* addAction(const QString& text, const QVariant& data);
    QAction* checkedAction() const;
    void setIcons(const QString& normal, const QString& hover, const QString& pressed);
    QString normalImage() const { return m_normal; }
    QString hoverImage() const { return m_hover; }
    QString pressedImage() const { return m_pressed; }

public slots:
    void updateView();
    void setCheckable(bool on);
    void actionToggled(bool checked);
    void showMenu();

private:
    bool m_checkable = false;
    QString m_normal = ":/ZVDropdownButton/dropdown.png";
    QString m_hover = ":/ZVDropdownButton/dropdown_o.png";
    QString m_pressed = ":/ZVDropdownButton/dropdown_p.png";
};

class ZVTableView : public QTableView {
    Q_OBJECT
public:
    explicit ZVTableView(QWidget* parent = nullptr) : QTableView(parent) {}

protected:
    bool event(QEvent* e) override;
    void paintEvent(QPaintEvent* e) override { QTableView::paintEvent(e); }
};

class ZVHeaderModel : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit ZVHeaderModel(QAbstractItemModel* source) : m_source(source) {}
    QModelIndex columnIndex(int column, const QModelIndex& parent = QModelIndex()) const;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    QAbstractItemModel* m_source;
};

class ZVHeaderView : public QHeaderView {
    Q_OBJECT
public:
    ZVHeaderView(QAbstractItemModel* source, Qt::Orientation orientation, QWidget* parent = nullptr);
    const ZVHeaderModel& headerModel() const { return m_model; }

protected:
    void paintEvent(QPaintEvent* e) override { QHeaderView::paintEvent(e); }
    void paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const override;

private:
    ZVHeaderModel m_model;
    QAbstractItemModel* m_source;
};

class CAnimatedPixmapWidget : public QWidget {
    Q_OBJECT
public:
    explicit CAnimatedPixmapWidget(QWidget* parent = nullptr);
    void setFrames(const QPixmap& strip, int frameWidth = 0);
    int frameCount() const { return m_frameCount; }
    int currentFrame() const { return m_currentFrame; }
    const QTimer& timer() const { return m_timer; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void advance();

    QPixmap m_strip;
    float m_frameRate = 24.0f;
    int m_frameCount = 0;
    int m_currentFrame = 0;
    int m_frameWidth = 0;
    QTimer m_timer;
};

class CTableScrollBarStyle : public QProxyStyle {
    Q_OBJECT
public:
    CTableScrollBarStyle(QHeaderView* header, QStyle* base);
    explicit CTableScrollBarStyle(QTableView* table);
    void setExtent(int extent) { m_extent = extent; }

    int pixelMetric(PixelMetric metric, const QStyleOption* option = nullptr,
                    const QWidget* widget = nullptr) const override;
    int styleHint(StyleHint hint, const QStyleOption* option = nullptr, const QWidget* widget = nullptr,
                  QStyleHintReturn* returnData = nullptr) const override;

private:
    QWidget* m_header;
    int m_extent = 17;
};
