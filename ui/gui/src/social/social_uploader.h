#pragma once
// One snapshot's sharing: owns the preview window, runs each share's uploader on a worker
// thread and turns the uploader's signals into the window's overlays and browser page.
#include "preview_window.h"
#include "social_services.h"

#include <QObject>
#include <QPointer>
#include <QThread>

class IUploader;

class SocialUploader : public QObject {
    Q_OBJECT
public:
    // `settings`: the settings file (snapshot folder, service addresses); null: the root manager's.
    SocialUploader(const QPixmap& snapshot, QWidget* parent, CLocalSettings* settings = nullptr);
    ~SocialUploader() override;

    // Returns when the preview window has been closed.
    void exec();

    PreviewWindow& window() { return window_; }
    QThread& worker() { return *worker_; }
    IUploader* current() const { return current_; }
    // The services a share goes to (read from the settings at construction).
    SocialServices services;
    // Called with each new uploader before it starts (tests fix the signer's nonce and time).
    std::function<void(IUploader*)> prepareUploader;

public slots:
    void shareOnFacebook(const QString& comment);
    void shareOnTwitter(const QString& comment);
    void makingRequest(const QString& name);
    void browserStateChanged(bool active);
    void error(const QString& reason);
    void success(const QString& result);
    void aborted();

private:
    template <typename Uploader>
    void share(const QString& comment);
    void stopUpload();

    PreviewWindow window_;
    QThread* worker_;
    IUploader* current_ = nullptr;
};
