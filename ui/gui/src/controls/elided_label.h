#pragma once
// Labels for names in fixed-width places: they keep the full text and show it
// shortened with an ellipsis at the right to whatever width they have.
#include <QLabel>
#include <QProxyStyle>

#include "shadowless_menu.h"

// A tool tip that shows `text` as it is: Qt reads a tip that looks like markup
// as markup, and a peer's name may look like anything.
QString plainToolTip(const QString& text);

class CElidedLabelStyle : public QProxyStyle {
    Q_OBJECT
public:
    CElidedLabelStyle() : QProxyStyle(static_cast<QStyle*>(nullptr)) {}
    void drawItemText(QPainter* painter, const QRect& rect, int flags, const QPalette& pal, bool enabled,
                      const QString& text, QPalette::ColorRole textRole = QPalette::NoRole) const override;
};

class CElidedLabel : public QLabel {
    Q_OBJECT
public:
    explicit CElidedLabel(QWidget* parent = nullptr);
    ~CElidedLabel() override;

    void setText(const QString& text);
    QString text() const { return fullText; }
    void clear();

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    QString elided(const QString& text) const;

    CElidedLabelStyle* style_;
    QString fullText;
};

class CCopyableElidedLabel : public CElidedLabel {
    Q_OBJECT
public:
    explicit CCopyableElidedLabel(QWidget* parent = nullptr);
    ~CCopyableElidedLabel() override;
    CShadowlessMenu* menu() const { return menu_; }

public slots:
    void drawContextMenu(const QPoint& pos);
    void copyToClipboard();

private:
    CShadowlessMenu* menu_;
};
