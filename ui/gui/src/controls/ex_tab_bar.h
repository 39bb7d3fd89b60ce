/*
 * Splits the work between a style, which holds the images and does the painting, and a tab bar,
 * which creates that style and forwards settings to it. Position flags select the slots to fill,
 * and tabImage() finds the slot for a tab being drawn. The style lives exactly as long as its bar.
 */
#pragma once
// A tab bar whose tabs are arbitrary widgets and whose look comes from nine-patch images.
#include <QMargins>
#include <QProxyStyle>
#include <QTabBar>

#include "ninepatch.h"

class CExTabBarStyle : public QProxyStyle {
    Q_OBJECT
public:
    CExTabBarStyle() : QProxyStyle(static_cast<QStyle*>(nullptr)) {}

    // Flags without bits 0 to 2 change nothing; bit 3 alone selects no position.
    void setTabImage(int flags, const QPixmap& pixmap, const QMargins& margins);
    void setTabMargins(int flags, const QMargins& margins);
    void setBaseImage(const QPixmap& pixmap, const QMargins& margins);
    int tabImage(const QStyleOption* option) const;
    // The index must lie in 0 to 6.
    const CNinePatch& slot(int i) const { return patches[i]; }

    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget = nullptr) const override;
    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget = nullptr) const override;
    QRect subElementRect(SubElement element, const QStyleOption* option, const QWidget* widget) const override;

private:
    // Slots 0 to 2 are unselected first, middle and last tabs, 3 to 5 the same when selected, and
    // 6 is the base.
    CNinePatch patches[7];
    // Margins depend on position only, so selecting a tab does not move its widget.
    QMargins margins_[3];
};

class CExTabBar : public QTabBar {
    Q_OBJECT
public:
    explicit CExTabBar(QWidget* parent = nullptr);
    ~CExTabBar() override;

    int addTabWidget(QWidget* widget);
    void setBaseImage(const QPixmap& pixmap, const QMargins& margins);
    void setTabImage(int flags, const QPixmap& pixmap, const QMargins& margins)
    {
        style_->setTabImage(flags, pixmap, margins);
    }
    void setTabMargins(int flags, const QMargins& margins) { style_->setTabMargins(flags, margins); }
    // The bar keeps ownership: callers must not delete the style or use it after the bar is gone.
    CExTabBarStyle* exStyle() const { return style_; }

protected:
    QSize tabSizeHint(int index) const override;
    QSize minimumTabSizeHint(int index) const override;

private:
    CExTabBarStyle* style_;
};
