/*
 * Panels that cover their parent widget while a snapshot is shared: a comment prompt, a progress
 * display and the two results. The base class follows the parent through an event filter, keeping
 * the same size and staying above its siblings. Each panel sets up its form, applies the interface
 * font and only then measures and shortens its button texts. The comment and progress panels
 * merely emit signals and leave their removal to the owner, while the result panels fade out and
 * delete themselves.
 */
#include "overlays.h"

#include "ui_comment_overlay.h"
#include "ui_error_overlay.h"
#include "ui_progress_overlay.h"
#include "ui_success_overlay.h"

#include <controls/elided_label.h>
#include <shell/language_fonts.h>

#include <QCoreApplication>
#include <QEvent>
#include <QFontMetrics>
#include <QGraphicsOpacityEffect>
#include <QPropertyAnimation>
#include <QShortcut>

namespace {

QString elidedFor(QPushButton* b, const QString& text, int margin)
{
    // The limit is the button's maximum width less the margin: with a maximum of 120 and a margin
    // of 30, text beyond 90 pixels ends in an ellipsis.
    return b->fontMetrics().elidedText(text, Qt::ElideRight, b->maximumWidth() - margin);
}

void shortcut(QWidget* owner, const QKeySequence& key, const std::function<void()>& f)
{
    auto* s = new QShortcut(key, owner);
    // Window scope lets the key work wherever the focus is in the window. The shortcut is a child
    // of the owner and goes away with it.
    s->setContext(Qt::WindowShortcut);
    QObject::connect(s, &QShortcut::activated, owner, f);
}

}  // namespace

OverlayWidget::OverlayWidget(QWidget* parent) : QWidget(parent)
{
    if (parent) {
        // The filter lets this widget see the parent's resizes and new children. A newly built
        // overlay raises itself last, so it ends above older ones that were raised when it was
        // added.
        parent->installEventFilter(this);
        resize(parent->size());
    }
    setAttribute(Qt::WA_StyledBackground);
    show();
    raise();
}

OverlayWidget::~OverlayWidget()
{
    if (parentWidget())
        parentWidget()->removeEventFilter(this);
}

bool OverlayWidget::event(QEvent* e)
{
    switch (e->type()) {
    // parentWidget() still returns the old parent at this point, so this is the moment to take the
    // filter off; ParentChange below installs it on the new one.
    case QEvent::ParentAboutToChange:
        if (parentWidget())
            parentWidget()->removeEventFilter(this);
        break;
    case QEvent::ParentChange:
        if (parentWidget()) {
            parentWidget()->installEventFilter(this);
            raise();
        }
        break;
    // setupUi can give the widget its designed size; each child added afterwards brings it back to
    // the size of the parent.
    case QEvent::ChildAdded:
        if (parentWidget())
            resize(parentWidget()->size());
        break;
    default:
        break;
    }
    return QWidget::event(e);
}

bool OverlayWidget::eventFilter(QObject* watched, QEvent* e)
{
    if (watched == parentWidget()) {
        if (e->type() == QEvent::Resize)
            resize(parentWidget()->size());
        else if (e->type() == QEvent::ChildAdded)
            raise();
    }
    // The base result is passed on, so the parent still handles the events watched here.
    return QWidget::eventFilter(watched, e);
}

namespace {

// An opacity animation of w from one value to another, not started yet.
QPropertyAnimation* fade(QWidget* w, double from, double to)
{
    // A widget holds one graphics effect, and setting a new one deletes the old. The animation is
    // a child of the effect, so a fade still under way is deleted with it.
    auto* effect = new QGraphicsOpacityEffect(w);
    w->setGraphicsEffect(effect);
    auto* a = new QPropertyAnimation(effect, "opacity", effect);
    a->setDuration(500);
    a->setEasingCurve(QEasingCurve::OutCubic);
    a->setStartValue(from);
    a->setEndValue(to);
    return a;
}

}  // namespace

void OverlayWidget::fadeIn(QWidget* w) { fade(w, 0.0, 1.0)->start(QAbstractAnimation::DeleteWhenStopped); }

// The widget is deleted once the 500 ms animation finishes, so callers must not keep using a plain
// pointer to it afterwards.
void OverlayWidget::fadeOut(QWidget* w)
{
    QPropertyAnimation* a = fade(w, 1.0, 0.0);
    QObject::connect(a, &QPropertyAnimation::finished, w, &QObject::deleteLater);
    a->start(QAbstractAnimation::DeleteWhenStopped);
}

void OverlayWidget::addFontFamily()
{
    // Appended rather than assigned, to keep the form's own rules. It has to run after setupUi,
    // which may set the style sheet, and before any text is measured.
    setStyleSheet(styleSheet() + QString("\n* { font-family: \"%1\"; }").arg(uiFont(-1, -1).family()));
    // The texts are elided in the fonts they show in.
    ensurePolished();
}

CommentOverlay::CommentOverlay(QWidget* parent, const QImage& icon, const QString& title, const QString& text,
                               int maxLength)
    : OverlayWidget(parent), ui(std::make_unique<Ui::CommentOverlay>()), maxLength_(maxLength)
{
    ui->setupUi(this);
    addFontFamily();
    initGuiStings();

    ui->icon->setPixmap(QPixmap::fromImage(icon).scaled(28, 28, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    ui->title->setText(title);
    ui->comment->setPlaceholderText(QCoreApplication::translate("Strings::SocialUploader", "Add a comment"));
    ui->comment->setPlainText(text);
    // setPlainText leaves the cursor at the start; moving it lets the user type on after the given
    // text.
    ui->comment->moveCursor(QTextCursor::End);

    connect(ui->share, &QPushButton::clicked, this, &CommentOverlay::shareClicked);
    connect(ui->close, &QPushButton::clicked, this, &CommentOverlay::cancelled);
    connect(ui->comment, &QPlainTextEdit::textChanged, this, &CommentOverlay::textChanged);
    shortcut(this, Qt::Key_Escape, [this] { emit cancelled(); });
    ui->comment->setFocus();
}

CommentOverlay::~CommentOverlay() = default;

void CommentOverlay::initGuiStings()
{
    ui->share->setText(elidedFor(ui->share, QCoreApplication::translate("Strings::SocialUploader", "Share"), 30));
}

void CommentOverlay::shareClicked() { emit commented(ui->comment->toPlainText()); }

void CommentOverlay::textChanged()
{
    const QString text = ui->comment->toPlainText();
    if (text.size() <= maxLength_)
        return;
    // Setting the text emits textChanged again; that nested call finds exactly maxLength_
    // characters and returns. With a limit of 5, "abcdef" becomes "abcde". The cursor is then
    // moved from the start back to the end.
    ui->comment->setPlainText(text.left(maxLength_));
    ui->comment->moveCursor(QTextCursor::End);
}

ProgressOverlay::ProgressOverlay(QWidget* parent, const QString& title)
    : OverlayWidget(parent), ui(std::make_unique<Ui::ProgressOverlay>())
{
    ui->setupUi(this);
    addFontFamily();
    initGuiStrings();

    setTitle(title);
    connect(ui->cancel, &QPushButton::clicked, this, &ProgressOverlay::cancel);
    connect(&timer_, &QTimer::timeout, this, &ProgressOverlay::pointing);
    // One step of the dots every 200 ms, for as long as the overlay exists.
    timer_.start(200);
    shortcut(this, Qt::Key_Escape, [this] { cancel(); });
    show();
    raise();
}

ProgressOverlay::~ProgressOverlay() = default;

void ProgressOverlay::initGuiStrings()
{
    // Shortened to a fixed 101 pixels, not to the button's maximum width as in elidedFor.
    ui->cancel->setText(ui->cancel->fontMetrics().elidedText(QCoreApplication::translate("Strings::Shared", "Cancel"),
                                                             Qt::ElideRight, 127 - 26));
}

void ProgressOverlay::setTitle(const QString& title)
{
    const int w = ui->title->fontMetrics().horizontalAdvance(title);
    const int d = ui->points->fontMetrics().horizontalAdvance("...");
    const int W = ui->form->width();
    // Gives the title label its text width plus half of the space left over once three dots are
    // counted. With W = 300, w = 100 and d = 20 the label gets 190, leaving 110: 20 for the dots
    // and 90 to match the other half. Reserving all three dots keeps the title still while their
    // number changes.
    const int fixed = w + (W - d - w) / 2;
    ui->title->setMinimumWidth(fixed);
    ui->title->setMaximumWidth(fixed);
    ui->title->setText(title);
}

void ProgressOverlay::setProgress(int progress) { ui->progress->setValue(progress); }

// Only announces the wish to stop; the overlay stays visible and its timer keeps running until the
// owner removes it.
void ProgressOverlay::cancel() { emit cancelled(); }

void ProgressOverlay::pointing()
{
    // From an empty label the text runs through one, two and three dots and back to none, a cycle
    // of four ticks or 800 ms.
    if (ui->points->text().size() == 3)
        ui->points->clear();
    else
        ui->points->setText(ui->points->text() + ".");
}

namespace {

// Esc, Return and Enter dismiss a result overlay.
template <typename Overlay>
void dismissKeys(Overlay* o)
{
    // A template because transitionHide is declared by each result overlay and not by their common
    // base.
    for (auto key : {Qt::Key_Escape, Qt::Key_Return, Qt::Key_Enter})
        shortcut(o, key, [o] { o->transitionHide(); });
}

}  // namespace

ErrorOverlay::ErrorOverlay(QWidget* parent, const QString& reason)
    : OverlayWidget(parent), ui(std::make_unique<Ui::ErrorOverlay>())
{
    ui->setupUi(this);
    addFontFamily();
    ui->title->setText(QCoreApplication::translate("Strings::SocialUploader", "Uploading failed."));
    ui->ok->setText(elidedFor(ui->ok, QCoreApplication::translate("Strings::Shared", "OK"), 30));
    ui->info->setText(reason);
    connect(ui->ok, &QPushButton::clicked, this, &ErrorOverlay::transitionHide);
    dismissKeys(this);
    // Applies the layout at once instead of waiting for a later event, so the panel is first shown
    // with its final geometry. It relies on the form having a top-level layout.
    layout()->activate();
    show();
    raise();
    ui->ok->setFocus();
}

ErrorOverlay::~ErrorOverlay() = default;

void ErrorOverlay::transitionHide() { fadeOut(this); }

SuccessOverlay::SuccessOverlay(QWidget* parent, const QString& link)
    : OverlayWidget(parent), ui(std::make_unique<Ui::SuccessOverlay>())
{
    // The title keeps the form's own text.
    ui->setupUi(this);
    addFontFamily();
    initGuiStrings(link);
    connect(ui->ok, &QPushButton::clicked, this, &SuccessOverlay::transitionHide);
    dismissKeys(this);
    layout()->activate();
    show();
    raise();
}

SuccessOverlay::~SuccessOverlay() = default;

void SuccessOverlay::transitionHide() { fadeOut(this); }

void SuccessOverlay::initGuiStrings(const QString& link)
{
    // Both values go into a single arg call, which fills the placeholders in one pass; with
    // chained calls a "%2F" inside the link could be taken for the second placeholder.
    ui->info->setText(QString("<a style='color:#fff' href='%1'>%2</a>")
                          .arg(link.toHtmlEscaped(),
                               QCoreApplication::translate("Strings::SocialUploader", "View my post").toHtmlEscaped()));
    ui->ok->setText(elidedFor(ui->ok, QCoreApplication::translate("Strings::Shared", "OK"), 26));
    ui->ok->setFocus();
}
