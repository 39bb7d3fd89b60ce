/*
 * Runs one share at a time: an uploader is made on the window's thread, moved to a worker thread
 * and started there. Its signals come back through queued connections and become panels or the
 * browser page, so widgets are touched on the window's thread alone. Each share, result and close
 * goes through stopUpload(), which ends the worker before the uploader is destroyed.
 */
#include "social_uploader.h"

#include "facebook_uploader.h"
#include "overlays.h"
#include "twitter_uploader.h"

#include <settings/local_settings.h>
#include <shell/root_gui_manager.h>
#include <shell/root_ports.h>

#include <QCoreApplication>
#include <QEventLoop>

namespace {

CLocalSettings* settingsOrRoot(CLocalSettings* s)
{
    return s ? s : CRootGUIManager::instance().localSettings()->settingsFile();
}

QString notConfigured()
{
    return QCoreApplication::translate("Strings::SocialUploader",
                                       "Sharing is not configured: the settings file names no "
                                       "application key for this service.");
}

}  // namespace

SocialUploader::SocialUploader(const QPixmap& snapshot, QWidget* parent, CLocalSettings* settings)
    : window_(snapshot, parent, settingsOrRoot(settings)), worker_(new QThread(this))
{
    if (CLocalSettings* s = settingsOrRoot(settings))
        services = SocialServices::fromSettings(*s);
    connect(&window_, &PreviewWindow::facebookShare, this, &SocialUploader::shareOnFacebook);
    connect(&window_, &PreviewWindow::twitterShare, this, &SocialUploader::shareOnTwitter);
    connect(&window_, &PreviewWindow::aborted, this, &SocialUploader::aborted);
    // A service without application keys is said before the user writes a comment for it.
    window_.shareRefusal = [this](bool facebook) {
        return (facebook ? services.facebookConfigured() : services.twitterConfigured()) ? QString() : notConfigured();
    };
}

// The worker must have ended before the members go, as destroying a running QThread aborts the
// program.
SocialUploader::~SocialUploader() { stopUpload(); }

void SocialUploader::exec()
{
    QEventLoop loop;
    // Connected before the loop starts, so a close during the loop cannot be missed.
    connect(&window_, &PreviewWindow::closed, &loop, &QEventLoop::quit);
    loop.exec();
    // A share still under way ends with the window.
    stopUpload();
}

template <typename Uploader>
void SocialUploader::share(const QString& comment)
{
    // Also waits out a cancelled share, whose worker may still be finishing, before the thread is
    // started again.
    stopUpload();
    const bool configured =
        std::is_same_v<Uploader, TwitterUploader> ? services.twitterConfigured() : services.facebookConfigured();
    if (!configured) {
        window_.showError(notConfigured());
        return;
    }
    // Built without a parent, because moveToThread() refuses an object that has one. The browser
    // is created here since widgets belong to the window's thread.
    auto* u = new Uploader(window_.snapshot(), comment, window_.createBrowser(), services);
    if (prepareUploader)
        prepareUploader(u);
    current_ = u;
    // From here run() executes on the worker: started() is delivered to the thread the uploader
    // lives in.
    u->moveToThread(worker_);
    connect(worker_, &QThread::started, u, &IUploader::run, Qt::QueuedConnection);
    connect(u, &IUploader::request, this, &SocialUploader::makingRequest, Qt::QueuedConnection);
    connect(u, &IUploader::browserState, this, &SocialUploader::browserStateChanged, Qt::QueuedConnection);
    connect(u, &IUploader::error, this, &SocialUploader::error, Qt::QueuedConnection);
    connect(u, &IUploader::success, this, &SocialUploader::success, Qt::QueuedConnection);
    window_.showProgress(QCoreApplication::translate("Strings::SocialUploader", "Credential checking"));
    worker_->start(QThread::InheritPriority);
}

void SocialUploader::shareOnFacebook(const QString& comment) { share<FacebookUploader>(comment); }

void SocialUploader::shareOnTwitter(const QString& comment) { share<TwitterUploader>(comment); }

// Each named request gets a fresh panel, so progress is connected anew; Qt drops the old
// connection when the former panel is deleted.
void SocialUploader::makingRequest(const QString& name)
{
    ProgressOverlay* o = window_.showProgress(name);
    if (current_)
        connect(current_, &IUploader::progress, o, &ProgressOverlay::setProgress, Qt::QueuedConnection);
}

void SocialUploader::browserStateChanged(bool active)
{
    if (active)
        window_.showBrowser();
    else
        window_.showProgress(QCoreApplication::translate("Strings::SocialUploader", "Authentication"));
}

void SocialUploader::error(const QString& reason)
{
    stopUpload();
    window_.showError(reason);
}

void SocialUploader::success(const QString& result)
{
    stopUpload();
    window_.showSuccess(result);
}

// Unlike stopUpload() this does not wait, so the window stays responsive after a cancel. Signals
// the uploader emits from now on no longer reach this object.
void SocialUploader::aborted()
{
    worker_->requestInterruption();
    if (current_)
        current_->disconnect(this);
    // The uploader deletes itself at its next checkpoint.
    current_ = nullptr;
    window_.setClearView();
}

void SocialUploader::stopUpload()
{
    // The worker ends first (a transfer aborts at its next progress report, an idle loop on
    // the quit), so the uploader is destroyed while none of its steps runs.
    if (worker_->isRunning()) {
        worker_->requestInterruption();
        worker_->quit();
        worker_->wait();
    }
    // After a cancel current_ is already null and this part is skipped. Otherwise the browser goes
    // before the uploader that was given it.
    if (current_) {
        window_.deleteBrowser();
        delete current_;
        current_ = nullptr;
        window_.setClearView();
    }
}
