#pragma once
// The about dialog and the small window that announces a newer version.
#include <QDialog>
#include <QUrl>

class CElidedLabel;
class QLabel;
class QPushButton;
class ZVPushButton;
struct VersionDetails;

// The addresses the dialogs open; build settings whose defaults are the product's pages.
struct ProductLinks {
    static QString homePage();
    static QString facebookPage();
    static QString twitterPage();
    static QString forumPage();
    static QString helpPage();
    static QUrl downloadPage();
};

void openDownloadPage();

// The version string of this build.
extern const char* const programVersion;

class CAboutDialog : public QDialog {
    Q_OBJECT
public:
    explicit CAboutDialog(QWidget* parent = nullptr);

    QLabel* label;
    QLabel* zorvaneTitle;
    CElidedLabel* versionLabel;
    QWidget* newVersionWidget;
    ZVPushButton* downloadButton;
    CElidedLabel* newVerAvailableLabel;
    CElidedLabel* copyrightlabel;
    QPushButton* ttButton;
    QPushButton* fbButton;
    QPushButton* goHomeButton;

public slots:
    void checkImmediateUpdate();
    void downloadUpdate();

private:
    void setupWindow();
    // The column right of the icon: the title and version, the update offer, the links.
    QWidget* addTitle(QWidget* column);
    QWidget* addUpdateArea(QWidget* column);
    QWidget* addLinks(QWidget* column);
    void setTexts();
    void connectButtons();
    void updateAvailable(const VersionDetails& details);
};

class ZVUpdateDialog : public QDialog {
    Q_OBJECT
public:
    explicit ZVUpdateDialog(QWidget* parent = nullptr);

    CElidedLabel* versionLabel;
    CElidedLabel* descLabel;
    CElidedLabel* learnMoreLabel;
    QLabel* label;
    QPushButton* downloadButton;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};
