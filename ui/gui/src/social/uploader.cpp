/*
 * Holds the steps that uploaders share: the browser sign-in, the picture's temporary file, the
 * multipart post and the ways a share can end. An uploader works on a worker thread with an event
 * loop; fail() and succeed() emit their signal and then end that loop. interrupted() ends it
 * silently, so a caller must return at once when it answers true. openSignInPage() hands the
 * address to the browser and returns, and the answers come back later through browserLoaded() and
 * browserRedirected().
 */
#include "uploader.h"

#include "facebook_uploader.h"
#include "http_request.h"
#include "ie_browser.h"
#include "twitter_uploader.h"

#include <QCoreApplication>
#include <QDir>
#include <QImageWriter>
#include <QTemporaryFile>
#include <QThread>

IUploader::IUploader(const QPixmap& snapshot, const QString& comment, IEBrowser* browser,
                     const SocialServices& services)
    : snapshot(snapshot), comment(comment), browser(browser), services(services)
{}

void IUploader::forgetStoredCredentials()
{
    TwitterUploader::forgetStoredCredentials();
    FacebookUploader::forgetStoredCredentials();
}

QString IUploader::uploadingFailed()
{
    return QCoreApplication::translate("Strings::SocialUploader", "Uploading failed.");
}

QString IUploader::authenticationFailed()
{
    return QCoreApplication::translate("Strings::SocialUploader", "Authentication failed.");
}

QString IUploader::userDenied()
{
    return QCoreApplication::translate("Strings::SocialUploader", "User denied access.");
}

bool IUploader::interrupted()
{
    QThread* t = QThread::currentThread();
    if (!t->isInterruptionRequested())
        return false;
    stopListeningToPages();
    stopListeningToRedirects();
    // The object is only marked for deletion, because the calling method is still running on it.
    deleteLater();
    t->exit(0);
    return true;
}

void IUploader::fail(const QString& reason)
{
    emit error(reason);
    QThread::currentThread()->exit(0);
}

void IUploader::succeed(const QString& link)
{
    emit success(link);
    QThread::currentThread()->exit(0);
}

void IUploader::openSignInPage(const QUrl& url)
{
    if (!browser) {
        fail(authenticationFailed());
        return;
    }
    // Queued, so the handlers run in the uploader's own thread and not in the browser's.
    // Connecting before navigation is posted means that no early redirect is missed.
    loaded_ = connect(browser, &IEBrowser::pageLoaded, this, &IUploader::browserLoaded, Qt::QueuedConnection);
    redirected_ = connect(browser, &IEBrowser::redirected, this, &IUploader::browserRedirected, Qt::QueuedConnection);
    // The lambda runs in the browser's thread, so it captures this copy and the address but never
    // the uploader.
    IEBrowser* b = browser;
    QMetaObject::invokeMethod(
        b, [b, url] { b->navigate(url); }, Qt::QueuedConnection);
}

// Cutting a connection that was never made or is already cut does nothing, which lets
// interrupted() call this at any stage.
void IUploader::stopListeningToPages() { disconnect(loaded_); }

void IUploader::stopListeningToRedirects() { disconnect(redirected_); }

QTemporaryFile* IUploader::writeSnapshotFile(QObject* owner) const
{
    const bool jpeg = QImageWriter::supportedImageFormats().contains("JPEG");
    auto* file = new QTemporaryFile(QDir::tempPath() + QDir::separator() +
                                        (jpeg ? "zorvane_snapshot_XXXXXXXX.jpeg" : "zorvane_snapshot_XXXXXXXX.png"),
                                    owner);
    // The flush matters because the request is given the file's name: buffered bytes would be
    // absent for a reader that opens it.
    if (!file->open() || !snapshot.toImage().save(file, jpeg ? "JPEG" : "PNG", jpeg ? 100 : -1) || !file->flush()) {
        delete file;  // removes what was made of it
        return nullptr;
    }
    return file;
}

bool IUploader::uploadStep(HttpRequest& request, const QString& fileField, QVariantMap* reply)
{
    QObject scope;  // the temporary file goes with it, whatever the outcome
    QTemporaryFile* file = writeSnapshotFile(&scope);
    if (!file) {
        fail(uploadingFailed());
        return false;
    }
    request.fileFields[fileField] = file->fileName();
    if (interrupted())
        return false;
    // The parameter hides the signal of the same name, hence the explicit this.
    emit this->request(QCoreApplication::translate("Strings::SocialUploader", "Uploading"));
    connect(&request, &HttpRequest::progress, this, &IUploader::progress);
    const HttpResponse r = request.postMultipart();
    // The post blocks, so a stop asked for meanwhile is noticed here, before its result is
    // reported.
    if (interrupted())
        return false;
    if (r.code != 200) {
        fail(uploadingFailed());
        return false;
    }
    *reply = r.toVariantMap();
    return true;
}
