#pragma once
// The sign-in browser the uploaders drive: it loads an address and reports every address it
// is about to visit or has reached (redirected) and every finished page (pageLoaded). It lives
// on the GUI thread; uploaders connect queued and ask for navigation by a queued call.
#include <QObject>
#include <QUrl>

class IEBrowser : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

signals:
    void pageLoaded();
    void redirected(const QUrl& url);

public slots:
    virtual void navigate(const QUrl& url) = 0;
};

class QWebEngineView;

// The browser over the preview window's web view: a navigation request and a change of
// address each report the address, a finished load reports a page.
class WebEngineBrowser : public IEBrowser {
    Q_OBJECT
public:
    explicit WebEngineBrowser(QWebEngineView* view);
    ~WebEngineBrowser() override;

public slots:
    void navigate(const QUrl& url) override;

private:
    QWebEngineView* view_;
};
