// The browser plug-in: a QWebEngineView in the host widget, reporting each navigation before
// the view leaves for it and each finished load.
#include "browser_plugin.h"

#include <QVBoxLayout>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <QWidget>

namespace {

class WatchedPage : public QWebEnginePage {
public:
    WatchedPage(zvbrowser::Events* events, QObject* parent) : QWebEnginePage(parent), events_(events) {}

protected:
    // Never refuses one: the uploaders decide from the addresses reported.
    bool acceptNavigationRequest(const QUrl& url, NavigationType, bool) override
    {
        events_->redirected(url);
        return true;
    }

private:
    zvbrowser::Events* events_;
};

class WebView : public zvbrowser::View {
public:
    WebView(QWidget* host, zvbrowser::Events* events) : view_(new QWebEngineView(host))
    {
        auto* layout = qobject_cast<QVBoxLayout*>(host->layout());
        if (!layout) {
            layout = new QVBoxLayout(host);
            layout->setContentsMargins(0, 0, 0, 0);
            layout->setSpacing(0);
        }
        layout->addWidget(view_);
        auto* page = new WatchedPage(events, view_);
        view_->setPage(page);
        QObject::connect(page, &QWebEnginePage::urlChanged, view_, [events](const QUrl& url) { events->redirected(url); });
        QObject::connect(page, &QWebEnginePage::loadFinished, view_, [events](bool) { events->loaded(); });
        view_->show();
    }
    ~WebView() override { delete view_; }

    void navigate(const QUrl& url) override { view_->load(url); }

private:
    QWebEngineView* view_;
};

} // namespace

extern "C" Q_DECL_EXPORT zvbrowser::View* zvbrowser_create(QWidget* host, zvbrowser::Events* events)
{
    return new WebView(host, events);
}
