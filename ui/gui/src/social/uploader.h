#pragma once
// The common shape of a share: check stored credentials, sign in through the browser when
// they fail, post the picture with the comment. An uploader runs on the coordinator's worker
// thread and reports by signals; after success or error it ends that thread's event loop.
#include "social_services.h"

#include <QObject>
#include <QPixmap>
#include <QString>
#include <QUrl>

class IEBrowser;
class HttpRequest;
class QTemporaryFile;

class IUploader : public QObject {
    Q_OBJECT
public:
    IUploader(const QPixmap& snapshot, const QString& comment, IEBrowser* browser, const SocialServices& services);

    // Forgets what earlier sign-ins left (a fresh run of the program).
    static void forgetStoredCredentials();

    // The snapshot as a temporary file that removes itself when the returned object goes;
    // null when it could not be written.
    QTemporaryFile* writeSnapshotFile(QObject* owner) const;

signals:
    void request(const QString& name);
    void browserState(bool active);
    void error(const QString& reason);
    void success(const QString& result);
    void progress(int percent);

public slots:
    virtual void run() = 0;

protected:
    // Interruption checkpoint: true when the thread was asked to stop; the uploader is then
    // deleted later and the worker's loop ends, and nothing more is emitted.
    bool interrupted();
    // Emits and ends the worker's event loop.
    void fail(const QString& reason);
    void succeed(const QString& link);
    // Loads an address in the browser, on the GUI thread, and listens to it.
    void openSignInPage(const QUrl& url);
    void stopListeningToPages();
    void stopListeningToRedirects();
    virtual void browserLoaded() = 0;
    virtual void browserRedirected(const QUrl& link) = 0;

    // The upload step: fills nothing itself; `request` holds the text fields, `fileField`
    // names the picture's field. Returns the reply of status 200, or reports the failure
    // (and returns nothing) or stops at a checkpoint.
    bool uploadStep(HttpRequest& request, const QString& fileField, QVariantMap* reply);

    static QString uploadingFailed();
    static QString authenticationFailed();
    static QString userDenied();

    QPixmap snapshot;
    QString comment;
    IEBrowser* browser;
    SocialServices services;

private:
    QMetaObject::Connection loaded_, redirected_;
};
