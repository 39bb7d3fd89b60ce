/*
 * Keeps the full string in fullText and hands QLabel only a version shortened to the current
 * width. Setting a text or resizing runs elided() again from the full string, so a widened label
 * regains its characters, while sizeHint() measures the full string. The label's own style cuts
 * once more when the text is painted. The copyable variant adds mouse selection and a context menu
 * that puts text on the clipboard.
 */
#include "elided_label.h"

#include <QApplication>
#include <QClipboard>
#include <QCoreApplication>
#include <QPainter>
#include <QResizeEvent>
#include <QTextDocument>

#include <shell/language_fonts.h>
#include <shell/style_sheets.h>

// Text that fits the rectangle passes through unchanged, so this second cut matters only where the
// rectangle is narrower than the width elided() worked with.
void CElidedLabelStyle::drawItemText(QPainter* painter, const QRect& rect, int flags, const QPalette& pal, bool enabled,
                                     const QString& text, QPalette::ColorRole textRole) const
{
    const QString shown = painter->fontMetrics().elidedText(text, Qt::ElideRight, rect.width());
    QProxyStyle::drawItemText(painter, rect, flags, pal, enabled, shown, textRole);
}

QString plainToolTip(const QString& text)
{
    // Text that Qt would not take for markup is shown as it is already.
    if (!Qt::mightBeRichText(text))
        return text;
    // The wrapper makes Qt read the tip as rich text; without it the escaped characters would
    // appear as their entity codes.
    return QStringLiteral("<qt>") + text.toHtmlEscaped() + QStringLiteral("</qt>");
}

CElidedLabel::CElidedLabel(QWidget* parent) : QLabel(parent), style_(new CElidedLabelStyle)
{
    setStyle(style_);
    // Host and server names come from peers: shown as they are, never as markup.
    setTextFormat(Qt::PlainText);
}

CElidedLabel::~CElidedLabel()
{
    // The style is ours: release it before QWidget looks at it again.
    setStyle(nullptr);
    delete style_;
}

QString CElidedLabel::elided(const QString& text) const
{
    // With a contents rectangle 100 pixels wide and a margin of 2, the text gets 96 pixels.
    return fontMetrics().elidedText(text, Qt::ElideRight, contentsRect().width() - 2 * margin());
}

void CElidedLabel::setText(const QString& text)
{
    if (text == fullText)
        return;
    fullText = text;
    // The size hint depends on the full text, so the layout must hear of a change even when the
    // shortened text comes out the same.
    updateGeometry();
    QLabel::setText(elided(text));
}

void CElidedLabel::clear()
{
    fullText.clear();
    QLabel::clear();
}

QSize CElidedLabel::sizeHint() const
{
    const QSize hint = QLabel::sizeHint();
    const QMargins m = contentsMargins();
    // QLabel's hint knows only the shortened text, so relying on it alone would keep a once
    // narrowed label narrow.
    const int wanted = m.left() + m.right() + fontMetrics().horizontalAdvance(fullText) + 2 * margin();
    return wanted > hint.width() ? QSize(wanted, hint.height()) : hint;
}

void CElidedLabel::paintEvent(QPaintEvent* event) { QLabel::paintEvent(event); }

void CElidedLabel::resizeEvent(QResizeEvent* event)
{
    if (!fullText.isEmpty())
        QLabel::setText(elided(fullText));
    QWidget::resizeEvent(event);
}

void CElidedLabel::showEvent(QShowEvent* event) { QWidget::showEvent(event); }

CCopyableElidedLabel::CCopyableElidedLabel(QWidget* parent) : CElidedLabel(parent), menu_(new CShadowlessMenu)
{
    setTextFormat(Qt::PlainText);
    setTextInteractionFlags(Qt::TextSelectableByMouse);
    setContextMenuPolicy(Qt::CustomContextMenu);
    connect(this, &QWidget::customContextMenuRequested, this, &CCopyableElidedLabel::drawContextMenu);
    menu_->setObjectName("textContextMenu");
    const QString copy = QCoreApplication::translate(
        "Strings::Shared", "Copy", "Context menu item: copies selected data (e.g. in app info widget data strings).");
    QAction* action =
        menu_->addAction(QIcon(":/Shared/copy_ico.png"), menu_->fontMetrics().elidedText(copy, Qt::ElideRight, 71));
    connect(action, &QAction::triggered, this, &CCopyableElidedLabel::copyToClipboard);
    menu_->setStyleSheet(appStyleSheet("elided_label.menu").arg(uiFont(-1, -1).family()).arg(100));
    menu_->setAttribute(Qt::WA_TranslucentBackground);
    menu_->setWindowFlags(menu_->windowFlags() | Qt::FramelessWindowHint);
}

CCopyableElidedLabel::~CCopyableElidedLabel() { delete menu_; }

void CCopyableElidedLabel::drawContextMenu(const QPoint& pos)
{
    // A click in the blank space after a short text opens nothing: with 40 pixels of text, x = 60
    // returns here.
    if (pos.x() > fontMetrics().horizontalAdvance(fullText))
        return;
    menu_->setGeometry(QRect(mapToGlobal(pos), menu_->size()));
    menu_->show();
}

void CCopyableElidedLabel::copyToClipboard()
{
    // A selection holds only characters that are shown; without one the full text is copied, even
    // if the label displays it shortened.
    const QString text = hasSelectedText() ? selectedText() : fullText;
    QApplication::clipboard()->setText(text, QClipboard::Clipboard);
}
