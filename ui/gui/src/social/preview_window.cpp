/*
 * Lays out a snapshot scaled to fit the window, saves it to a file, and collects the comment for a
 * share. A share click first asks shareRefusal, then opens a comment panel, whose text leaves
 * through a signal; the upload itself happens elsewhere and reports back through showProgress,
 * showBrowser, showError and showSuccess. current_ holds the panel now in charge, and each of
 * these calls clears it first, which also brings the stack back to page 0. The sign-in browser
 * lives on page 1 and is owned here, apart from the panels.
 */
#include "preview_window.h"

#include "ie_browser.h"
#include "overlays.h"
#include "ui_preview_window.h"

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
#include <QImageReader>
#include <QImageWriter>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QStackedWidget>
#include <QStandardPaths>

namespace {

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

}  // namespace

// The form must be set up before the window is shown or sized, because a resize runs rescale(),
// which reads the form's grid and picture label.
PreviewWindow::PreviewWindow(const QPixmap& snapshot, QWidget* parent, CLocalSettings* settings)
    : QMainWindow(parent), ui(std::make_unique<Ui::PreviewWindow>()), snapshot_(snapshot), settings_(settings)
{
    if (!settings_)
        settings_ = CRootGUIManager::instance().localSettings()->settingsFile();
    // A default that can be replaced after construction: the factory is not called until
    // createBrowser().
    browserFactory = [](QWidget* host) -> IEBrowser* { return new WebEngineBrowser(host); };

    // 1. The form.
    ui->setupUi(this);

    // 2. The texts.
    setWindowTitle(QCoreApplication::translate("Strings::SocialUploader", "Zorvane Snapshot"));
    // The font is set before the texts, since the elision below measures with each button's own
    // font metrics.
    QFont f = ui->shareOnTwitter->font();
    f.setPixelSize(11);
    for (QPushButton* b : {ui->shareOnFacebook, ui->shareOnTwitter, ui->saveToDisk})
        b->setFont(f);
    // The widths left for text are the button's less its icon and margins: 159 - 20 - 20 = 119
    // pixels here, 121 for Twitter and 130 for saving. A longer translation ends in an ellipsis.
    ui->shareOnFacebook->setText(ui->shareOnFacebook->fontMetrics().elidedText(
        QCoreApplication::translate("Strings::SocialUploader", "Share on Facebook"), Qt::ElideRight, 159 - 20 - 20));
    ui->shareOnTwitter->setText(ui->shareOnTwitter->fontMetrics().elidedText(
        QCoreApplication::translate("Strings::SocialUploader", "Share on Twitter"), Qt::ElideRight, 159 - 28 - 10));
    ui->saveToDisk->setText(ui->saveToDisk->fontMetrics().elidedText(
        QCoreApplication::translate("Strings::SocialUploader", "Save to Disk"), Qt::ElideRight, 150 - 20));

    // 3. The picture, never larger than the snapshot.
    ui->image->setMaximumSize(snapshot_.size() + QSize(8, 8));
    ui->image->setPixmap(snapshot_.scaled(ui->image->size(), Qt::KeepAspectRatio, Qt::SmoothTransformation));

    // 4, 5. The buttons.
    connect(ui->saveToDisk, &QPushButton::clicked, this, &PreviewWindow::saveToDiskClicked);
    connect(ui->shareOnTwitter, &QPushButton::clicked, this, &PreviewWindow::shareOnTwitterClicked);
    ui->shareOnFacebook->hide();
    twitterLook_ = customize(ui->shareOnTwitter, "button_twitter");
    saveLook_ = customize(ui->saveToDisk, "button_save");
    // Replaces the spacing that customize() has just set, so it has to follow that call.
    saveLook_->setSpacing(12, 0, 12);

    // 6. Flags, icon, style.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    setWindowIcon(QIcon(":/Shared/Main16x16.png"));
    setStyleSheet(QString("QMainWindow#PreviewWindow { background: #dbdbdb; } * { font-family: \"%1\"; }")
                      .arg(uiFont(-1, -1).family()));

    // 7, 8. Size and place.
    // The frame is the one the window manager gave the main window: showing this window
    // to measure its own and hiding it again raced the manager, which then left the
    // window unmapped, never shown.
    const QSize wanted = snapshot_.size() + QSize(38, 77);
    // Stays zero without a visible parent window, whose frame could not be measured; the fit is
    // then judged on the contents alone.
    QSize frame(0, 0);
    if (const QWidget* main = parent ? parent->window() : nullptr; main && main->isVisible())
        frame = main->frameGeometry().size() - main->geometry().size();
    const QSize avail = QGuiApplication::primaryScreen()->availableSize();
    const QSize total = wanted + frame;
    // An 800x600 snapshot wants 838x677. With no frame and 1920x1040 available it fits and goes to
    // (541, 181). A size equal to the available one already counts as too large, and the window is
    // maximized with the picture scaled down.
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

// The browser goes first, while the form that hosts it still exists.
PreviewWindow::~PreviewWindow() { deleteBrowser(); }

// Tries names until one is free as a .png: with zorvane.png and zorvane1.png present the result
// ends in zorvane2. Only the .png names are looked up, whatever format is chosen later.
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
    // An unset folder becomes the pictures folder; one that is missing on disk, be it the saved or
    // the pictures one, becomes the home folder.
    if (folder.isEmpty())
        folder = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    if (folder.isEmpty() || !QDir(folder).exists())
        folder = QDir::homePath();
    return folder;
}

void PreviewWindow::saveToDiskClicked()
{
    // Offers just the formats that the installed Qt image plugins can write, as entries like "PNG
    // (*.png)", with PNG preselected when it is there.
    QStringList filters;
    for (const char* suffix : {"jpg", "jpeg", "bmp", "png"})
        if (QImageWriter::supportedImageFormats().contains(suffix))
            filters << QString("%1 (*.%2)").arg(QString(suffix).toUpper(), suffix);
    QString selected;
    for (const QString& f : filters)
        if (f.startsWith("PNG"))
            selected = f;
    QString name = QFileDialog::getSaveFileName(
        this, QCoreApplication::translate("Strings::SocialUploader", "Choose where to save the snapshot"),
        proposedSnapshotPath(snapshotFolder()), filters.join(";;"), &selected);
    if (name.isEmpty())
        return;
    // The proposal has no suffix and Qt's own dialog adds none: the chosen filter's is added.
    if (QFileInfo(name).suffix().isEmpty()) {
        // Reads the suffix back out of the filter text: "JPG (*.jpg)" gives "jpg". A filter that
        // does not match falls back to png.
        const QRegularExpressionMatch m = QRegularExpression(R"(\(\*\.(\w+)\))").match(selected);
        name += '.' + (m.hasMatch() ? m.captured(1) : QString("png"));
    }
    // QPixmap picks the format from the file name, which is why the suffix had to be settled
    // before this.
    snapshot_.save(name);
    if (settings_) {
        settings_->setSnapshotFolder(QFileInfo(name).absolutePath());
        settings_->flush();
    }
}

// Deletion is deferred because the call can come from a signal of the very panel being removed,
// such as its cancelled(). Does nothing harmful when no panel is up.
void PreviewWindow::removeCurrentOverlay()
{
    if (current_) {
        current_->hide();
        current_->deleteLater();
    }
    current_ = nullptr;
    ui->stack->setCurrentIndex(0);
}

void PreviewWindow::setClearView() { removeCurrentOverlay(); }

// The page is switched last, since removing the panel selects page 0.
void PreviewWindow::showBrowser()
{
    removeCurrentOverlay();
    ui->stack->setCurrentIndex(1);
}

// The panel is returned so that the caller can connect an upload's progress to it. It lasts until
// the next panel replaces it, so the pointer should not be kept.
ProgressOverlay* PreviewWindow::showProgress(const QString& title)
{
    removeCurrentOverlay();
    auto* o = new ProgressOverlay(this, title);
    current_ = o;
    connect(o, &ProgressOverlay::cancelled, this, &PreviewWindow::aborted);
    return o;
}

// This panel is not recorded in current_, so removeCurrentOverlay() does not take it down; the
// same holds for the success panel.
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

// At most one browser exists: an earlier one is deleted first. The window keeps ownership of the
// result, so callers end it through deleteBrowser().
IEBrowser* PreviewWindow::createBrowser()
{
    deleteBrowser();
    browser_ = browserFactory(ui->browser);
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
    // An unset shareRefusal counts as permission. The reason is shown before the user has typed
    // anything.
    if (const QString why = shareRefusal ? shareRefusal(false) : QString(); !why.isEmpty()) {
        showError(why);
        return;
    }
    auto* o =
        new CommentOverlay(this, QImageReader(":/SocialUploader/twitter_logo_circle").read(),
                           QCoreApplication::translate("Strings::SocialUploader", "Share on Twitter"), "#zorvane", 115);
    current_ = o;
    connect(o, &CommentOverlay::commented, this, &PreviewWindow::shareOnTwitter);
    connect(o, &CommentOverlay::cancelled, this, &PreviewWindow::setClearView);
    OverlayWidget::fadeIn(o);
}

void PreviewWindow::shareOnFacebookClicked()
{
    removeCurrentOverlay();
    if (const QString why = shareRefusal ? shareRefusal(true) : QString(); !why.isEmpty()) {
        showError(why);
        return;
    }
    auto* o = new CommentOverlay(this, QImage(":/SocialUploader/facebook_logo_circle.png"),
                                 QCoreApplication::translate("Strings::SocialUploader", "Share on Facebook"),
                                 "#zorvane", 63206);
    current_ = o;
    connect(o, &CommentOverlay::commented, this, &PreviewWindow::shareOnFacebook);
    connect(o, &CommentOverlay::cancelled, this, &PreviewWindow::setClearView);
    OverlayWidget::fadeIn(o);
}

void PreviewWindow::shareOnFacebook(const QString& comment) { emit facebookShare(comment); }

void PreviewWindow::shareOnTwitter(const QString& comment) { emit twitterShare(comment); }

// Closes on a bare Escape only; with Shift or another modifier held the key is ignored.
void PreviewWindow::keyPressEvent(QKeyEvent* e)
{
    if (e->key() == Qt::Key_Escape && e->modifiers() == Qt::NoModifier)
        close();
}

void PreviewWindow::resizeEvent(QResizeEvent*) { rescale(); }

// Adds the grid's side cells to the label's size less 8 pixels of border: side cells of 20 each
// and a label 500 wide give 532. The result is capped at the snapshot's size. Scaling starts from
// snapshot_ each time, not from the picture shown, so repeated resizing loses no detail. The grid
// positions read here must stay occupied in the form, as itemAtPosition() returns null for an
// empty cell.
void PreviewWindow::rescale()
{
    QGridLayout* grid = ui->gridLayout;
    const int w = grid->itemAtPosition(1, 0)->geometry().width() + grid->itemAtPosition(1, 2)->geometry().width() +
                  ui->image->width() - 8;
    const int h = grid->itemAtPosition(0, 0)->geometry().height() + grid->itemAtPosition(3, 0)->geometry().height() +
                  ui->image->height() - 8;
    QSize target = QSize(w, h).boundedTo(snapshot_.size());
    // A label at least as large as the snapshot both ways sets the target by itself: 208x158
    // around a 200x150 snapshot gives 200x150.
    if (ui->image->width() >= snapshot_.width() && ui->image->height() >= snapshot_.height())
        target = ui->image->size() - QSize(8, 8);
    if (target.isValid() && !target.isEmpty())
        ui->image->setPixmap(snapshot_.scaled(target, Qt::KeepAspectRatio, Qt::SmoothTransformation));
}

// closed() is what ends a caller's local event loop, so it must be emitted on every accepted
// close.
void PreviewWindow::closeEvent(QCloseEvent* e)
{
    emit closed();
    e->accept();
}
