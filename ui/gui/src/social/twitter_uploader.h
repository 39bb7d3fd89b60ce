#pragma once
// Posts the snapshot to Twitter as a status with an image; every request is signed with
// OAuth 1.0a, and a sign-in takes the request token, the authorisation page and the access token.
#include "oauth_signer.h"
#include "uploader.h"

class TwitterUploader : public IUploader {
    Q_OBJECT
public:
    using IUploader::IUploader;

    static void forgetStoredCredentials();
    static QString storedToken();

    // Tests fix the nonce and the time here.
    oauth::Signer signer;

public slots:
    void run() override;
    void authorise();
    void upload();
    void signRequest(const QString& method, HttpRequest& request,
                     const QMap<QString, QString>& additionalOAuthParameters);
    void signRequest(const QString& method, HttpRequest& request);

protected:
    void browserLoaded() override;
    void browserRedirected(const QUrl& link) override;

private:
    bool verifyCredentials();
    // Posts a signed token request and keeps the token it answers; false when the share was
    // interrupted, or when the answer holds no token (the share has failed then).
    bool takeToken(HttpRequest& request);
    QString address(const QString& path) const;
};
