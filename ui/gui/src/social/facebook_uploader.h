#pragma once
// Posts the snapshot to the user's Facebook photos; signs in with the OAuth 2.0 implicit
// grant through the browser, the token coming back in the redirect's fragment.
#include "uploader.h"

class FacebookUploader : public IUploader {
    Q_OBJECT
public:
    using IUploader::IUploader;

    static void forgetStoredCredentials();

public slots:
    void run() override;
    void authorise();
    void upload();

protected:
    void browserLoaded() override;
    void browserRedirected(const QUrl& link) override;

private:
    bool checkAccessToken();
    bool checkPublishPermission();
    QString graph(const QString& path) const;
};
