#include "preview_window.h"

#include "ie_browser.h"
#include "overlays.h"

#include <controls/push_button_customizer.h>
#include <settings/local_settings.h>
#include <shell/language_fonts.h>
#include <shell/root_gui_manager.h>
#include <shell/root_ports.h>

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QImageReader>
#include <QImageWriter>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QStackedWidget>
#include <QStandardPaths>
#include <QWebEngineView>

namespace {

QString buttonSheet(const char* name, const char* image)
{
    return QString("QPushButton#%1 { border: none; color: white; background-image: url(:/SocialUploader/%2.png); }"
                   "QPushButton#%1:hover { background-image: url(:/SocialUploader/%2_over.png); }"
                   "QPushButton#%1:pressed { background-image: url(:/SocialUploader/%2_pressed.png); }")
        .arg(name, image);
}

QPushButton* button(QWidget* parent, const char* name, const char* image, int w, const char* icon, int iconSize)
{
    auto* b = new QPushButton(parent);
    b->setObjectName(name);
    b->setFixedSize(w, 34);
    b->setStyleSheet(buttonSheet(name, image));
    if (icon) {
        b->setIcon(QIcon(QString(":/SocialUploader/%1").arg(icon)));
        b->setIconSize(QSize(iconSize, iconSize));
    }
    return b;
}

std::unique_ptr<PushButtonCustomizer> customize(QPushButton* b, const char* image)
{
    auto c = std::make_unique<PushButtonCustomizer>(b, QImage(QString(":/SocialUploader/%1.png").arg(image)),
                                                    QImage(QString(":/SocialUploader/%1_over.png").arg(image)),
                                                    QImage(QString(":/SocialUploader/%1_pressed.png").arg(image)));
    c->setTextOffset(0, 2);
    c->setIconOffset(0, 2);
    c->setSpacing(12, 0, 0);
    c->setStateValue(1, 25);
    c->setAnimationDuration(100);
    return c;
}

} // namespace

PreviewWindow::PreviewWindow(const QPixmap& snapshot, QWidget* parent, CLocalSettings* settings)
    : QMainWindow(parent), snapshot_(snapshot), settings_(settings)
{
    if (!settings_)
        settings_ = CRootGUIManager::instance().localSettings()->settingsFile();
    browserFactory = [](QWebEngineView* view) -> IEBrowser* { return new WebEngineBrowser(view); };

    // 1. The form.
    setObjectName("PreviewWindow");
    resize(695, 500);
    setMinimumSize(695, 500);
    setWindowModality(Qt::WindowModal);
    auto* central = new QWidget(this);
    central->setObjectName("_centralWidget");
    auto* h = new QHBoxLayout(central);
    h->setObjectName("horizontalLayout");
    h->setSpacing(6);
    h->setContentsMargins(0, 0, 0, 0);
    stack_ = new QStackedWidget(central);
    stack_->setObjectName("stack");
    h->addWidget(stack_);
    auto* preview = new QWidget(stack_);
    preview->setObjectName("previewPage");
    auto* grid = new QGridLayout(preview);
    grid->setObjectName("gridLayout");
    grid->setSpacing(6);
    const QMargins m = grid->contentsMargins();
    grid->setContentsMargins(m.left(), m.top(), m.right(), 14);
    grid->addItem(new QSpacerItem(50, 0, QSizePolicy::Minimum, QSizePolicy::Expanding), 0, 0, 1, 3);
    grid->addItem(new QSpacerItem(0, 50, QSizePolicy::Expanding, QSizePolicy::Minimum), 1, 0, 2, 1);
    image_ = new QLabel(preview);
    image_->setObjectName("image");
    image_->setMinimumSize(100, 100);
    image_->setScaledContents(false);
    image_->setAlignment(Qt::AlignCenter);
    image_->setStyleSheet("QLabel#image { border-image: url(:/SocialUploader/snapshot_shadow_sample.png) 4 4 4 4 "
                          "stretch stretch; border-width: 4px; }");
    grid->addWidget(image_, 1, 1, 2, 1);
    grid->addItem(new QSpacerItem(0, 50, QSizePolicy::Expanding, QSizePolicy::Minimum), 1, 2, 2, 1);
    grid->addItem(new QSpacerItem(50, 0, QSizePolicy::Minimum, QSizePolicy::Expanding), 3, 0, 1, 3);
    auto* row = new QHBoxLayout;
    row->setObjectName("_horizontalLayout_3");
    row->setSpacing(16);
    row->setContentsMargins(0, 6, 0, 0);
    row->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    facebook_ = button(preview, "shareOnFacebook", "button_facebook", 159, "facebook_logo_white.png", 20);
    twitter_ = button(preview, "shareOnTwitter", "button_twitter", 159, "twitter_logo_white.png", 28);
    save_ = button(preview, "saveToDisk", "button_save", 150, nullptr, 0);
    row->addWidget(facebook_);
    row->addWidget(twitter_);
    row->addWidget(save_);
    row->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    grid->addLayout(row, 4, 0, 1, 3);
    stack_->addWidget(preview);
    auto* browserPage = new QWidget(stack_);
    browserPage->setObjectName("browserPage");
    auto* h2 = new QHBoxLayout(browserPage);
    h2->setObjectName("horizontalLayout_2");
    h2->setContentsMargins(0, 0, 0, 0);
    view_ = new QWebEngineView(browserPage);
    view_->setObjectName("browser");
    h2->addWidget(view_);
    stack_->addWidget(browserPage);
    setCentralWidget(central);
    stack_->setCurrentIndex(0);

    // 2. The texts.
    setWindowTitle(QCoreApplication::translate("Strings::SocialUploader", "Zorvane Snapshot"));
    QFont f = twitter_->font();
    f.setPixelSize(11);
    for (QPushButton* b : {facebook_, twitter_, save_})
        b->setFont(f);
    facebook_->setText(facebook_->fontMetrics().elidedText(
        QCoreApplication::translate("Strings::SocialUploader", "Share on Facebook"), Qt::ElideRight, 159 - 20 - 20));
    twitter_->setText(twitter_->fontMetrics().elidedText(
        QCoreApplication::translate("Strings::SocialUploader", "Share on Twitter"), Qt::ElideRight, 159 - 28 - 10));
    save_->setText(save_->fontMetrics().elidedText(
        QCoreApplication::translate("Strings::SocialUploader", "Save to Disk"), Qt::ElideRight, 150 - 20));

    // 3. The picture, never larger than the snapshot.
    image_->setMaximumSize(snapshot_.size() + QSize(8, 8));
    image_->setPixmap(snapshot_.scaled(image_->size(), Qt::KeepAspectRatio, Qt::SmoothTransformation));

    // 4, 5. The buttons.
    connect(save_, &QPushButton::clicked, this, &PreviewWindow::saveToDiskClicked);
    connect(twitter_, &QPushButton::clicked, this, &PreviewWindow::shareOnTwitterClicked);
    facebook_->hide();
    twitterLook_ = customize(twitter_, "button_twitter");
    saveLook_ = customize(save_, "button_save");
    saveLook_->setSpacing(12, 0, 12);

    // 6. Flags, icon, style.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    setWindowIcon(QIcon(":/Shared/Main16x16.png"));
    setStyleSheet(QString("QMainWindow#PreviewWindow { background: #dbdbdb; } * { font-family: \"%1\"; }")
                      .arg(uiFont(-1, -1).family()));

    // 7, 8. Size and place.
    const QSize wanted = snapshot_.size() + QSize(38, 77);
    show();
    const QSize frame = frameGeometry().size() - geometry().size();
    hide();
    const QSize avail = QGuiApplication::primaryScreen()->availableSize();
    const QSize total = wanted + frame;
    if (total.width() < avail.width() && total.height() < avail.height()) {
        setGeometry((avail.width() - total.width()) / 2, (avail.height() - total.height()) / 2, wanted.width(),
                    wanted.height());
        show();
    } else {
        showMaximized();
    }
    // 9.
    rescale();
}

PreviewWindow::~PreviewWindow()
{
    deleteBrowser();
}

QString PreviewWindow::proposedSnapshotPath(const QString& folder)
{
    const QDir dir(folder);
    QString name = "zorvane.png";
    for (int n = 1; dir.exists(name); ++n)
        name = QString("zorvane%1.png").arg(n);
    return dir.absolutePath() + QDir::separator() + name.left(name.lastIndexOf('.'));
}

QString PreviewWindow::snapshotFolder() const
{
    QString folder = settings_ ? settings_->snapshotFolder() : QString();
    if (folder.isEmpty())
        folder = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    if (folder.isEmpty() || !QDir(folder).exists())
        folder = QDir::homePath();
    return folder;
}

void PreviewWindow::saveToDiskClicked()
{
    QStringList filters;
    for (const char* suffix : {"jpg", "jpeg", "bmp", "png"})
        if (QImageWriter::supportedImageFormats().contains(suffix))
            filters << QString("%1 (*.%2)").arg(QString(suffix).toUpper(), suffix);
    QString selected;
    for (const QString& f : filters)
        if (f.startsWith("PNG"))
            selected = f;
    const QString name =
        QFileDialog::getSaveFileName(this, QCoreApplication::translate("Strings::SocialUploader", "Choose where to save the snapshot"),
                                     proposedSnapshotPath(snapshotFolder()), filters.join(";;"), &selected);
    if (name.isEmpty())
        return;
    snapshot_.save(name);
    if (settings_) {
        settings_->setSnapshotFolder(QFileInfo(name).absolutePath());
        settings_->flush();
    }
}

void PreviewWindow::removeCurrentOverlay()
{
    if (current_) {
        current_->hide();
        current_->deleteLater();
    }
    current_ = nullptr;
    stack_->setCurrentIndex(0);
}

void PreviewWindow::setClearView()
{
    removeCurrentOverlay();
}

void PreviewWindow::showBrowser()
{
    removeCurrentOverlay();
    stack_->setCurrentIndex(1);
}

ProgressOverlay* PreviewWindow::showProgress(const QString& title)
{
    removeCurrentOverlay();
    auto* o = new ProgressOverlay(this, title);
    current_ = o;
    connect(o, &ProgressOverlay::cancelled, this, &PreviewWindow::aborted);
    return o;
}

void PreviewWindow::showError(const QString& reason)
{
    removeCurrentOverlay();
    new ErrorOverlay(this, reason);
}

void PreviewWindow::showSuccess(const QString& link)
{
    removeCurrentOverlay();
    new SuccessOverlay(this, link);
}

IEBrowser* PreviewWindow::createBrowser()
{
    deleteBrowser();
    browser_ = browserFactory(view_);
    return browser_;
}

void PreviewWindow::deleteBrowser()
{
    delete browser_;
    browser_ = nullptr;
}

void PreviewWindow::shareOnTwitterClicked()
{
    removeCurrentOverlay();
    auto* o = new CommentOverlay(this, QImageReader(":/SocialUploader/twitter_logo_circle").read(),
                                 QCoreApplication::translate("Strings::SocialUploader", "Share on Twitter"), "#zorvane", 115);
    current_ = o;
    connect(o, &CommentOverlay::commented, this, &PreviewWindow::shareOnTwitter);
    connect(o, &CommentOverlay::cancelled, this, &PreviewWindow::setClearView);
    OverlayWidget::fadeIn(o);
}

void PreviewWindow::shareOnFacebookClicked()
{
    removeCurrentOverlay();
    auto* o = new CommentOverlay(this, QImage(":/SocialUploader/facebook_logo_circle.png"),
                                 QCoreApplication::translate("Strings::SocialUploader", "Share on Facebook"), "#zorvane", 63206);
    current_ = o;
    connect(o, &CommentOverlay::commented, this, &PreviewWindow::shareOnFacebook);
    connect(o, &CommentOverlay::cancelled, this, &PreviewWindow::setClearView);
    OverlayWidget::fadeIn(o);
}

void PreviewWindow::shareOnFacebook(const QString& comment)
{
    emit facebookShare(comment);
}

void PreviewWindow::shareOnTwitter(const QString& comment)
{
    emit twitterShare(comment);
}

void PreviewWindow::keyPressEvent(QKeyEvent* e)
{
    if (e->key() == Qt::Key_Escape && e->modifiers() == Qt::NoModifier)
        close();
}

void PreviewWindow::resizeEvent(QResizeEvent*)
{
    rescale();
}

void PreviewWindow::rescale()
{
    if (!image_ || !centralWidget())
        return;
    auto* grid = static_cast<QGridLayout*>(image_->parentWidget()->layout());
    const int w = grid->itemAtPosition(1, 0)->geometry().width() + grid->itemAtPosition(1, 2)->geometry().width() +
                  image_->width() - 8;
    const int h = grid->itemAtPosition(0, 0)->geometry().height() + grid->itemAtPosition(3, 0)->geometry().height() +
                  image_->height() - 8;
    QSize target = QSize(w, h).boundedTo(snapshot_.size());
    if (image_->width() >= snapshot_.width() && image_->height() >= snapshot_.height())
        target = image_->size() - QSize(8, 8);
    if (target.isValid() && !target.isEmpty())
        image_->setPixmap(snapshot_.scaled(target, Qt::KeepAspectRatio, Qt::SmoothTransformation));
}

void PreviewWindow::closeEvent(QCloseEvent* e)
{
    emit closed();
    e->accept();
}
