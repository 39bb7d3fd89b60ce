#pragma once
// The window that shows a snapshot of the graph, saves it as a picture or shares it with a
// comment; the upload shows on it as overlays and, during a sign-in, as its browser page.
#include <QMainWindow>
#include <QPixmap>
#include <QPointer>

#include <functional>
#include <memory>

class CLocalSettings;
class IEBrowser;
class ProgressOverlay;
struct PushButtonCustomizer;

namespace Ui {
class PreviewWindow;
}

class PreviewWindow : public QMainWindow {
    Q_OBJECT
public:
    // `settings` keeps the snapshot folder; null: the root manager's settings file.
    PreviewWindow(const QPixmap& snapshot, QWidget* parent, CLocalSettings* settings = nullptr);
    ~PreviewWindow() override;

    void showBrowser();
    ProgressOverlay* showProgress(const QString& title);
    void showError(const QString& reason);
    void showSuccess(const QString& link);
    IEBrowser* createBrowser();
    void deleteBrowser();
    QPixmap snapshot() const { return snapshot_; }

    // Why a share to Facebook (true) or Twitter cannot start; empty when it can. Asked before
    // the comment is.
    std::function<QString(bool facebook)> shareRefusal;

    // Makes the sign-in browser of a share; tests give a scripted one.
    std::function<IEBrowser*(QWidget* host)> browserFactory;

    // The name proposed for a save in `folder`: zorvane, zorvane1, ... (no suffix).
    static QString proposedSnapshotPath(const QString& folder);
    QString snapshotFolder() const;

signals:
    void facebookShare(const QString& comment);
    void twitterShare(const QString& comment);
    void aborted();
    void closed();

public slots:
    void setClearView();
    void shareOnFacebookClicked();
    void shareOnTwitterClicked();
    void saveToDiskClicked();
    void shareOnFacebook(const QString& comment);
    void shareOnTwitter(const QString& comment);

protected:
    void keyPressEvent(QKeyEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void closeEvent(QCloseEvent* e) override;

private:
    void removeCurrentOverlay();
    void rescale();

    // The form (preview_window.ui), by the object names the style sheets and tests select.
    std::unique_ptr<Ui::PreviewWindow> ui;
    QPixmap snapshot_;
    CLocalSettings* settings_;
    QPointer<QWidget> current_;
    IEBrowser* browser_ = nullptr;
    std::unique_ptr<PushButtonCustomizer> twitterLook_, saveLook_;
};
