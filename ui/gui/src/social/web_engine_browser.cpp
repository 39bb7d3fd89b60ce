#include "ie_browser.h"

#include <QWebEnginePage>
#include <QWebEngineView>

namespace {

// Reports each navigation before the view leaves for it; never refuses one.
class WatchedPage : public QWebEnginePage {
public:
    WatchedPage(IEBrowser* browser, QObject* parent) : QWebEnginePage(parent), browser_(browser) {}

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType, bool) override
    {
        emit browser_->redirected(url);
        return true;
    }

private:
    IEBrowser* browser_;
};

} // namespace

WebEngineBrowser::WebEngineBrowser(QWebEngineView* view) : view_(view)
{
    auto* page = new WatchedPage(this, view_);
    view_->setPage(page);
    connect(page, &QWebEnginePage::urlChanged, this, &IEBrowser::redirected);
    connect(page, &QWebEnginePage::loadFinished, this, [this](bool) { emit pageLoaded(); });
}

WebEngineBrowser::~WebEngineBrowser()
{
    // The view stays in the form with an empty page; the next share sets its own.
    if (view_) {
        QWebEnginePage* page = view_->page();
        page->disconnect(this);
        view_->setPage(new QWebEnginePage(view_));
        delete page;
    }
}

void WebEngineBrowser::navigate(const QUrl& url)
{
    view_->load(url);
}
