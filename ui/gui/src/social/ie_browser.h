#pragma once
// The sign-in browser the uploaders drive: it loads an address and reports every address it
// is about to visit or has reached (redirected) and every finished page (pageLoaded). It lives
// on the GUI thread; uploaders connect queued and ask for navigation by a queued call.
#include <QObject>
#include <QUrl>

#include <memory>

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

class QWidget;
namespace zvbrowser {
class View;
}

// The browser in the preview window's browser page. The web engine is a plug-in opened at
// the first navigation (a share whose token is still good never maps it); each navigation
// request and change of address reports the address, a finished load reports a page. Where
// the plug-in cannot be opened, the page says why, and each navigation reports its address
// and a page that never changes.
class WebEngineBrowser : public IEBrowser {
    Q_OBJECT
public:
    explicit WebEngineBrowser(QWidget* host);
    ~WebEngineBrowser() override;

public slots:
    void navigate(const QUrl& url) override;

private:
    class Relay;
    QWidget* host_;
    std::unique_ptr<Relay> relay_;
    std::unique_ptr<zvbrowser::View> view_;
    bool failed_ = false;
};
