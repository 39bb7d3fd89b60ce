#include "overlays.h"

#include <controls/elided_label.h>
#include <shell/language_fonts.h>

#include <QCoreApplication>
#include <QEvent>
#include <QFontMetrics>
#include <QGraphicsOpacityEffect>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QShortcut>
#include <QVBoxLayout>

namespace {

QString elidedFor(QPushButton* b, const QString& text, int margin)
{
    return b->fontMetrics().elidedText(text, Qt::ElideRight, b->maximumWidth() - margin);
}

QString buttonSheet(const QString& name, const QString& image, const QString& extra)
{
    return QString("QPushButton#%1 { border: none; %3 background-image: url(:/SocialUploader/%2.png);"
                   " background-repeat: no-repeat; background-position: center; }"
                   "QPushButton#%1:hover { background-image: url(:/SocialUploader/%2_over.png); }"
                   "QPushButton#%1:pressed { background-image: url(:/SocialUploader/%2_pressed.png); }")
        .arg(name, image, extra);
}

QHBoxLayout* centredRow(QWidget* w, const char* name)
{
    auto* row = new QHBoxLayout;
    row->setObjectName(name);
    row->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    row->addWidget(w);
    row->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    return row;
}

void shortcut(QWidget* owner, const QKeySequence& key, const std::function<void()>& f)
{
    auto* s = new QShortcut(key, owner);
    s->setContext(Qt::WindowShortcut);
    QObject::connect(s, &QShortcut::activated, owner, f);
}

} // namespace

OverlayWidget::OverlayWidget(QWidget* parent) : QWidget(parent)
{
    if (parent) {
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
    return QWidget::eventFilter(watched, e);
}

namespace {

// An opacity animation of w from one value to another, not started yet.
QPropertyAnimation* fade(QWidget* w, double from, double to)
{
    auto* effect = new QGraphicsOpacityEffect(w);
    w->setGraphicsEffect(effect);
    auto* a = new QPropertyAnimation(effect, "opacity", effect);
    a->setDuration(500);
    a->setEasingCurve(QEasingCurve::OutCubic);
    a->setStartValue(from);
    a->setEndValue(to);
    return a;
}

} // namespace

void OverlayWidget::fadeIn(QWidget* w)
{
    fade(w, 0.0, 1.0)->start(QAbstractAnimation::DeleteWhenStopped);
}

void OverlayWidget::fadeOut(QWidget* w)
{
    QPropertyAnimation* a = fade(w, 1.0, 0.0);
    QObject::connect(a, &QPropertyAnimation::finished, w, &QObject::deleteLater);
    a->start(QAbstractAnimation::DeleteWhenStopped);
}

void OverlayWidget::centre(QWidget* content)
{
    auto* grid = new QGridLayout(this);
    grid->setObjectName("gridLayout_3");
    grid->setContentsMargins(0, 0, 0, 0);
    grid->addItem(new QSpacerItem(20, 103, QSizePolicy::Minimum, QSizePolicy::Expanding), 0, 1);
    grid->addItem(new QSpacerItem(119, 20, QSizePolicy::Expanding, QSizePolicy::Minimum), 1, 0);
    grid->addWidget(content, 1, 1);
    grid->addItem(new QSpacerItem(119, 20, QSizePolicy::Expanding, QSizePolicy::Minimum), 1, 2);
    grid->addItem(new QSpacerItem(20, 104, QSizePolicy::Minimum, QSizePolicy::Expanding), 2, 1);
}

void OverlayWidget::applyStyle(bool whiteText)
{
    QString sheet = QString("#%1 { background-color: rgba(0, 0, 0, 180); } * { font-family: \"%2\"; }")
                        .arg(objectName(), uiFont(-1, -1).family());
    if (whiteText)
        sheet += QString("#%1, #%1 QLabel { color: white; }").arg(objectName());
    setStyleSheet(sheet);
}

CommentOverlay::CommentOverlay(QWidget* parent, const QImage& icon, const QString& title, const QString& text,
                               int maxLength)
    : OverlayWidget(parent), maxLength_(maxLength)
{
    setObjectName("CommentOverlay");
    auto* form = new QFrame(this);
    form->setObjectName("_form");
    form->setFixedSize(350, 220);
    auto* grid = new QGridLayout(form);
    grid->setObjectName("gridLayout_2");
    grid->setSpacing(0);
    grid->setContentsMargins(0, 0, 0, 0);

    auto* titleForm = new QFrame(form);
    titleForm->setObjectName("_titleForm");
    titleForm->setFixedHeight(49);
    auto* tl = new QGridLayout(titleForm);
    tl->setObjectName("gridLayout");
    tl->setContentsMargins(10, 0, 10, 0);
    icon_ = new QLabel(titleForm);
    icon_->setObjectName("icon");
    icon_->setFixedSize(28, 28);
    title_ = new CElidedLabel(titleForm);
    title_->setObjectName("title");
    title_->setFont(uiFont(9, QFont::Normal));
    close_ = new QPushButton(titleForm);
    close_->setObjectName("close");
    close_->setFixedSize(14, 14);
    close_->setCursor(Qt::PointingHandCursor);
    tl->addWidget(icon_, 0, 0);
    tl->addWidget(title_, 0, 1);
    tl->addWidget(close_, 0, 2);
    grid->addWidget(titleForm, 0, 0);

    comment_ = new QPlainTextEdit(form);
    comment_->setObjectName("comment");
    comment_->setFrameShape(QFrame::NoFrame);
    comment_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    comment_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    comment_->setTabChangesFocus(true);
    QFont f = uiFont(10, -1);
    f.setStyleStrategy(QFont::PreferAntialias);
    comment_->setFont(f);
    grid->addWidget(comment_, 1, 0);

    auto* row = new QHBoxLayout;
    row->setContentsMargins(10, 0, 10, 10);
    share_ = new QPushButton(form);
    share_->setObjectName("share");
    share_->setDefault(true);
    share_->setFixedSize(149, 34);
    share_->setFont(uiFont(10, QFont::Bold));
    row->addWidget(share_);
    row->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    grid->addLayout(row, 2, 0);
    centre(form);
    setTabOrder(comment_, share_);
    setTabOrder(share_, close_);

    title_->setText(QCoreApplication::translate("Strings::SocialUploader", "Share on Facebook"));
    initGuiStings();
    applyStyle(false);
    setStyleSheet(styleSheet() +
                  "#_form { background: white; border-radius: 4px; }"
                  "#_titleForm { background: #f5f5f5; border: none; border-bottom: 1px solid #e3e3e3;"
                  " border-top-left-radius: 4px; border-top-right-radius: 4px; }"
                  "#title { color: #737373; margin-top: 2px; margin-left: 1px; }"
                  "QPlainTextEdit#comment { color: rgb(62, 62, 62); background: white; border: none;"
                  " padding: 15px 10px 15px 10px; }"
                  "QPlainTextEdit#comment:disabled { color: rgb(120, 120, 120); }" +
                  QString("QPushButton#close { border: none; background-position: center; background-repeat: no-repeat;"
                          " background-image: url(:/SocialUploader/button_close.png); }"
                          "QPushButton#close:hover { background-image: url(:/SocialUploader/button_close_over.png); }"
                          "QPushButton#close:pressed { background-image: url(:/SocialUploader/button_close_pressed.png); }") +
                  buttonSheet("share", "button_ok", "color: white; padding-bottom: 1px;"));

    icon_->setPixmap(QPixmap::fromImage(icon).scaled(28, 28, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    title_->setText(title);
    comment_->setPlaceholderText(QCoreApplication::translate("Strings::SocialUploader", "Add a comment"));
    comment_->setPlainText(text);
    comment_->moveCursor(QTextCursor::End);

    connect(share_, &QPushButton::clicked, this, &CommentOverlay::shareClicked);
    connect(close_, &QPushButton::clicked, this, &CommentOverlay::cancelled);
    connect(comment_, &QPlainTextEdit::textChanged, this, &CommentOverlay::textChanged);
    shortcut(this, Qt::Key_Escape, [this] { emit cancelled(); });
    comment_->setFocus();
}

void CommentOverlay::initGuiStings()
{
    share_->setText(elidedFor(share_, QCoreApplication::translate("Strings::SocialUploader", "Share"), 30));
}

void CommentOverlay::shareClicked()
{
    emit commented(comment_->toPlainText());
}

void CommentOverlay::textChanged()
{
    const QString text = comment_->toPlainText();
    if (text.size() <= maxLength_)
        return;
    comment_->setPlainText(text.left(maxLength_));
    comment_->moveCursor(QTextCursor::End);
}

ProgressOverlay::ProgressOverlay(QWidget* parent, const QString& title) : OverlayWidget(parent)
{
    setObjectName("ProgressOverlay");
    form_ = new QWidget(this);
    form_->setObjectName("form");
    form_->setMinimumWidth(300);
    auto* v = new QVBoxLayout(form_);
    v->setSpacing(0);
    v->setContentsMargins(0, 0, 0, 0);
    auto* titleRow = new QHBoxLayout;
    titleRow->setObjectName("titleLayout");
    titleRow->setContentsMargins(0, 31, 0, 0);
    titleRow->setSpacing(0);
    title_ = new CElidedLabel(form_);
    title_->setObjectName("title");
    title_->setFont(uiFont(8, -1));
    title_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    points_ = new QLabel(form_);
    points_->setObjectName("points");
    points_->setFont(uiFont(8, -1));
    points_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    titleRow->addWidget(title_);
    titleRow->addWidget(points_);
    v->addLayout(titleRow);
    progress_ = new QProgressBar(form_);
    progress_->setObjectName("progress");
    progress_->setFixedSize(189, 4);
    progress_->setTextVisible(false);
    progress_->setRange(0, 100);
    progress_->setValue(0);
    v->addLayout(centredRow(progress_, "_horizontalLayout_2"));
    cancel_ = new QPushButton(form_);
    cancel_->setObjectName("cancel");
    cancel_->setFixedSize(127 + 20, 34 + 34);
    cancel_->setFont(uiFont(10, QFont::Bold));
    v->addLayout(centredRow(cancel_, "_horizontalLayout"));
    centre(form_);

    title_->setText(QCoreApplication::translate("Strings::SocialUploader", "Facebook authentification"));
    points_->setText("...");
    initGuiStrings();
    applyStyle(false);
    setStyleSheet(styleSheet() + "#form { background: transparent; } #title, #points { color: white; }"
                  "QProgressBar#progress { border-image: url(:/SocialUploader/progress_bar_background.png) 1 3 1 3;"
                  " border-width: 1px 3px 1px 3px; padding-left: -2px; padding-right: -2px; }"
                  "QProgressBar#progress::chunk { background-color: #20c134; width: 1px; }" +
                  buttonSheet("cancel", "button_cancel",
                              "color: #545c66; margin: 24px 10px 10px 10px; background-position: center;"
                              " background-repeat: no-repeat; background-origin: content;"));

    setTitle(title);
    connect(cancel_, &QPushButton::clicked, this, &ProgressOverlay::cancel);
    connect(&timer_, &QTimer::timeout, this, &ProgressOverlay::pointing);
    timer_.start(200);
    shortcut(this, Qt::Key_Escape, [this] { cancel(); });
    show();
    raise();
}

void ProgressOverlay::initGuiStrings()
{
    cancel_->setText(cancel_->fontMetrics().elidedText(QCoreApplication::translate("Strings::Shared", "Cancel"),
                                                       Qt::ElideRight, 127 - 26));
}

void ProgressOverlay::setTitle(const QString& title)
{
    const int w = title_->fontMetrics().horizontalAdvance(title);
    const int d = points_->fontMetrics().horizontalAdvance("...");
    const int W = form_->width();
    const int fixed = w + (W - d - w) / 2;
    title_->setMinimumWidth(fixed);
    title_->setMaximumWidth(fixed);
    title_->setText(title);
}

void ProgressOverlay::setProgress(int progress)
{
    progress_->setValue(progress);
}

void ProgressOverlay::cancel()
{
    emit cancelled();
}

void ProgressOverlay::pointing()
{
    if (points_->text().size() == 3)
        points_->clear();
    else
        points_->setText(points_->text() + ".");
}

namespace {

// The form the error and success overlays share; returns the info label and the button.
void buildResult(OverlayWidget* self, const QString& iconPath, const QString& title, int titleBottom,
                 int infoBottom, CElidedLabel** infoOut, QPushButton** okOut)
{
    auto* form = new QFrame(self);
    form->setObjectName("_form");
    auto* v = new QVBoxLayout(form);
    v->setObjectName("verticalLayout");
    v->setSpacing(0);
    v->setContentsMargins(0, 0, 0, 0);
    auto* icon = new QLabel(form);
    icon->setObjectName("icon");
    icon->setPixmap(QPixmap(iconPath));
    v->addLayout(centredRow(icon, "_horizontalLayout"));
    auto* t = new CElidedLabel(form);
    t->setObjectName("title");
    t->setFont(uiFont(8, -1));
    t->setAlignment(Qt::AlignCenter);
    t->setContentsMargins(0, 12, 0, titleBottom);
    t->setText(title);
    v->addWidget(t);
    auto* info = new CElidedLabel(form);
    info->setObjectName("info");
    info->setFont(uiFont(8, -1));
    info->setAlignment(Qt::AlignCenter);
    info->setContentsMargins(0, 0, 0, infoBottom);
    info->setTextFormat(Qt::RichText);
    info->setTextInteractionFlags(Qt::TextBrowserInteraction);
    info->setOpenExternalLinks(true);
    v->addWidget(info);
    auto* ok = new QPushButton(form);
    ok->setObjectName("ok");
    ok->setFixedSize(149, 34);
    ok->setFont(uiFont(10, QFont::Bold));
    v->addLayout(centredRow(ok, "_horizontalLayout_2"));
    *infoOut = info;
    *okOut = ok;
    (void)self;
}

} // namespace

ErrorOverlay::ErrorOverlay(QWidget* parent, const QString& reason) : OverlayWidget(parent)
{
    setObjectName("ErrorOverlay");
    CElidedLabel* info;
    QPushButton* ok;
    buildResult(this, ":/SocialUploader/icon_error.png", QCoreApplication::translate("Strings::SocialUploader", "Uploading failed."), 0, 20, &info, &ok);
    centre(findChild<QFrame*>("_form"));
    ok->setText(elidedFor(ok, QCoreApplication::translate("Strings::Shared", "OK"), 30));
    ok->setDefault(true);
    ok->setAutoDefault(true);
    ok->setFocusPolicy(Qt::StrongFocus);
    applyStyle(true);
    setStyleSheet(styleSheet() + "#_form { background: transparent; border: none; } #info { color: white; }" +
                  buttonSheet("ok", "button_ok", "color: white; padding-bottom: 2px;"));
    info->setText(reason);
    connect(ok, &QPushButton::clicked, this, &ErrorOverlay::transitionHide);
    for (auto key : {Qt::Key_Escape, Qt::Key_Return, Qt::Key_Enter})
        shortcut(this, key, [this] { transitionHide(); });
    layout()->activate();
    show();
    raise();
    ok->setFocus();
}

void ErrorOverlay::transitionHide()
{
    fadeOut(this);
}

SuccessOverlay::SuccessOverlay(QWidget* parent, const QString& link) : OverlayWidget(parent)
{
    setObjectName("SuccessOverlay");
    buildResult(this, ":/SocialUploader/icon_success.png",
                QCoreApplication::translate("SuccessOverlay", "Image successfully uploaded"), 10, 10, &info_, &ok_);
    centre(findChild<QFrame*>("_form"));
    applyStyle(true);
    setStyleSheet(styleSheet() + "#_form { background: transparent; border: none; } #info { color: white; }" +
                  buttonSheet("ok", "button_ok", "color: white; padding-bottom: 2px;"));
    initGuiStrings(link);
    connect(ok_, &QPushButton::clicked, this, &SuccessOverlay::transitionHide);
    for (auto key : {Qt::Key_Escape, Qt::Key_Return, Qt::Key_Enter})
        shortcut(this, key, [this] { transitionHide(); });
    layout()->activate();
    show();
    raise();
}

void SuccessOverlay::transitionHide()
{
    fadeOut(this);
}

void SuccessOverlay::initGuiStrings(const QString& link)
{
    info_->setText(QString("<a style='color:#fff' href='%1'>%2</a>")
                       .arg(link.toHtmlEscaped(), QCoreApplication::translate("Strings::SocialUploader", "View my post").toHtmlEscaped()));
    ok_->setText(elidedFor(ok_, QCoreApplication::translate("Strings::Shared", "OK"), 26));
    ok_->setFocus();
}
