#include "ie_browser.h"

#include "browser/browser_plugin.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QLabel>
#include <QLibrary>
#include <QOpenGLContext>
#include <QStringList>
#include <QVBoxLayout>
#include <QWidget>

// QtGui's own setter of the context every GL context shares with; QGuiApplication calls it
// at start when Qt::AA_ShareOpenGLContexts is set, which would load the GL stack in every run.
Q_GUI_EXPORT void qt_gl_set_global_share_context(QOpenGLContext* context);

class WebEngineBrowser::Relay : public zvbrowser::Events {
public:
    explicit Relay(WebEngineBrowser* owner) : owner_(owner) {}
    void redirected(const QUrl& url) override { emit owner_->redirected(url); }
    void loaded() override { emit owner_->pageLoaded(); }

private:
    WebEngineBrowser* owner_;
};

namespace {

// The folders the plug-in may stand in: the program's own (the build tree), then the
// installed library folder.
QStringList pluginFolders()
{
    QStringList folders;
    const QString self = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
    if (!self.isEmpty())
        folders << QFileInfo(self).path();
#ifdef ZV_BROWSER_INSTALL_DIR
    folders << QStringLiteral(ZV_BROWSER_INSTALL_DIR);
#endif
    return folders;
}

// Where the program draws with GL, the web engine renders through a context that every GL
// context shares with; made here, once, just before the engine is first loaded. Without GL
// (the program's default) the plug-in draws with Qt Quick's software renderer.
void shareGlContexts()
{
    // The program turns the GLX integration off at start unless the user chose one.
    const QByteArray chosen = qgetenv("QT_XCB_GL_INTEGRATION");
    if (QOpenGLContext::globalShareContext() || chosen.isEmpty() || chosen == "none")
        return;
    auto* context = new QOpenGLContext(qApp);
    if (!context->create()) {
        delete context;
        return;
    }
    qt_gl_set_global_share_context(context);
}

zvbrowser::CreateFn openPlugin(QString* why)
{
    static QString failure;
    static zvbrowser::CreateFn create = []() -> zvbrowser::CreateFn {
        shareGlContexts();
        QString errors;
        for (const QString& folder : pluginFolders()) {
            const QString path = folder + QStringLiteral("/lib") + QLatin1String(zvbrowser::libraryName) + ".so";
            if (!QFileInfo::exists(path))
                continue;
            QLibrary lib(path);
            // Kept for the process: the engine's threads outlive any view.
            lib.setLoadHints(QLibrary::PreventUnloadHint);
            if (auto fn = reinterpret_cast<zvbrowser::CreateFn>(lib.resolve(zvbrowser::createSymbol)))
                return fn;
            errors += lib.errorString() + "; ";
        }
        failure = errors.isEmpty() ? QStringLiteral("lib%1.so is not installed").arg(zvbrowser::libraryName) : errors;
        qWarning("Zorvane: the browser plug-in cannot be opened: %s", qPrintable(failure));
        return nullptr;
    }();
    *why = failure;
    return create;
}

}  // namespace

WebEngineBrowser::WebEngineBrowser(QWidget* host) : host_(host), relay_(std::make_unique<Relay>(this)) {}

WebEngineBrowser::~WebEngineBrowser() = default;

void WebEngineBrowser::navigate(const QUrl& url)
{
    if (!view_ && host_ && !failed_) {
        QString why;
        if (zvbrowser::CreateFn create = openPlugin(&why)) {
            view_.reset(create(host_, relay_.get()));
        } else {
            // The page says why it stays empty; the user closes the window.
            failed_ = true;
            auto* layout = host_->layout() ? host_->layout() : new QVBoxLayout(host_);
            auto* label = new QLabel(
                QCoreApplication::translate("Strings::SocialUploader", "The sign-in page cannot be shown: %1.")
                    .arg(why),
                host_);
            label->setObjectName("browserMissing");
            label->setAlignment(Qt::AlignCenter);
            label->setWordWrap(true);
            layout->addWidget(label);
        }
    }
    if (view_) {
        view_->navigate(url);
        return;
    }
    emit redirected(url);
    emit pageLoaded();
}
