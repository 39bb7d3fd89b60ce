// The browser plug-in: a QWebEngineView in the host widget, reporting each navigation before
// the view leaves for it and each finished load.
#include "browser_plugin.h"

#include <QOpenGLContext>
#include <QQuickWindow>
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
        QObject::connect(page, &QWebEnginePage::urlChanged, view_,
                         [events](const QUrl& url) { events->redirected(url); });
        QObject::connect(page, &QWebEnginePage::loadFinished, view_, [events](bool) { events->loaded(); });
        view_->show();
    }
    ~WebView() override { delete view_; }

    void navigate(const QUrl& url) override { view_->load(url); }

private:
    QWebEngineView* view_;
};

// Without a GL context to share (the program draws without GL), the engine composes in
// software and the view draws with Qt Quick's software renderer; set before the first view.
void chooseRenderer()
{
    static bool chosen = false;
    if (chosen || QOpenGLContext::globalShareContext())
        return;
    chosen = true;
    QQuickWindow::setSceneGraphBackend(QSGRendererInterface::Software);
    const QByteArray flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
    if (!flags.contains("--disable-gpu"))
        qputenv("QTWEBENGINE_CHROMIUM_FLAGS", (flags + " --disable-gpu").trimmed());
}

}  // namespace

extern "C" Q_DECL_EXPORT zvbrowser::View* zvbrowser_create(QWidget* host, zvbrowser::Events* events)
{
    chooseRenderer();
    return new WebView(host, events);
}
