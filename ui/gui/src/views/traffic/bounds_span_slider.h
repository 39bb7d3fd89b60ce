#pragma once
// The overview's two-handle slider: values are seconds since 1970, minimum and maximum the
// overview's period, the handles the window the main graph shows. A minimum span keeps the
// window from shrinking below a length that suits the period; dragging the band between the
// handles moves the whole window. It draws itself from pictures through its own style.
// (The landed helper `minimumSpan` of shell/formatting.h gives the owner its value.)
#include <controls/span_slider.h>

#include <QPixmap>
#include <QProxyStyle>

class QStyleOptionSlider;

class CBoundsSliderStyle : public QProxyStyle {
    Q_OBJECT
public:
    explicit CBoundsSliderStyle(QStyle* baseStyle);

    void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                            const QWidget* widget = nullptr) const override;
    QRect subControlRect(ComplexControl control, const QStyleOptionComplex* option, SubControl subControl,
                         const QWidget* widget = nullptr) const override;

    void setPressed(bool lower, bool upper);
    bool lowerPressed() const { return lowerPressed_; }
    bool upperPressed() const { return upperPressed_; }
    QRect grooveRect(const QStyleOptionComplex* option, const QWidget* widget) const;
    QRect handleRect(const QStyleOptionComplex* option, const QWidget* widget, bool lower) const;
    // The band between the handles, in the groove.
    QRect bandRect(const QStyleOptionComplex* option, const QWidget* widget) const;
    double valueToX(const QStyleOptionComplex* option, const QWidget* widget, int value) const;

private:
    bool lowerPressed_ = false;
    bool upperPressed_ = false;
    QPixmap groove_;
    QPixmap band_;
    QPixmap handle_;
    QPixmap handlePressed_;
    QPixmap shadowLeft_;
    QPixmap shadowRight_;
};

class CBoundsSpanSlider : public QxtSpanSlider {
    Q_OBJECT
public:
    explicit CBoundsSpanSlider(QWidget* parent = nullptr);
    ~CBoundsSpanSlider() override;

    // Seconds; the owner writes it when the period changes.
    int minimumSpan = 0;

    const CBoundsSliderStyle& boundsStyle() const { return *style_; }
    bool isSpanDragging() const { return spanDrag_; }
    QRect handleRect(bool lower) const;

public slots:
    void setLowerValue(int lower) override;
    void setUpperValue(int upper) override;
    void setSpan(int lower, int upper) override;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void sliderChange(SliderChange change) override;
    void spanMoved() override;

private:
    // What a paint puts on the screen, as far as the values decide it: the range slides
    // with the clock each second, and most seconds no handle moves a pixel.
    struct Drawn {
        QRect groove, lower, upper, band;
        bool empty = true;
        bool operator==(const Drawn&) const = default;
    };
    Drawn drawnNow() const;
    void updateIfMoved();

    QStyleOptionSlider styleOption() const;
    Drawn painted_;
    bool hasPainted_ = false;

    CBoundsSliderStyle* style_;  // owned: deleted with the slider, after it lets go of it
    bool spanDrag_ = false;
    int dragLower_ = 0;
    int dragX_ = 0;
    int dragUpper_ = 0;
    double valuesPerPixel_ = 0;
};
