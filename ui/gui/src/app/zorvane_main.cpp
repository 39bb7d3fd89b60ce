#include "zorvane_main.h"

#include "settings_port.h"

#include <connection_controller.h>
#include <model_events.h>
#include "main_frame.h"

#include <shell/command_line_options.h>
#include <shell/root_gui_manager.h>
#include <shell/screen_scale.h>
#include <shell/single_instance.h>
#include <shell/skin_info.h>

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QOpenGLContext>
#include <QProcess>

#include <memory>

Q_LOGGING_CATEGORY(lcMain, "zorvane.main")

namespace {

QString programFolder(const char* argv0)
{
    // The running executable, wherever the current folder is.
    const QString self = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
    const QString path = self.isEmpty() ? QFileInfo(QString::fromUtf8(argv0)).absolutePath() : QFileInfo(self).path();
    QString dir = path;
    if (dir.endsWith('/') && dir.size() > 1)
        dir.chop(1);
    return dir;
}

}  // namespace

void removeStaleClipboardViews()
{
    // The X11 clipboard lives in the X server; there are no helper windows of ours to reap.
}

int zorvaneMain(int argc, char** argv, const StartHooks& hooks)
{
    QCoreApplication::setAttribute(Qt::AA_Use96Dpi);
    // The widgets draw without GL, but with the GLX integration every window would pick a GL
    // visual, which maps Mesa and its LLVM (some 45 MiB) in each run; the sign-in browser draws
    // through Qt Quick's software renderer. Read once, when the application starts.
    const bool glChosen = qEnvironmentVariableIsSet("QT_XCB_GL_INTEGRATION");
    if (!glChosen)
        qputenv("QT_XCB_GL_INTEGRATION", "none");
    followDesktopScale();
    // The program's folder first; Qt's own plug-in folders stay, they hold the platform plug-in.
    const QString dir = programFolder(argc > 0 ? argv[0] : "");
    QCoreApplication::addLibraryPath(dir + QStringLiteral("/platforms"));
    QCoreApplication::addLibraryPath(dir);

    QApplication app(argc, argv);
    // The platform reads the choice when it is first asked about GL, which this is; programs
    // the user opens from here (a browser for a link) then choose their own.
    if (!glChosen) {
        QOpenGLContext::supportsThreadedOpenGL();
        qunsetenv("QT_XCB_GL_INTEGRATION");
    }
    QApplication::setQuitOnLastWindowClosed(false);
    removeStaleClipboardViews();

    QFont font = QApplication::font();
    font.setFamily(QStringLiteral("Arial"));
    font.setPixelSize(11);
    font.setStyleStrategy(QFont::PreferAntialias);
    QApplication::setFont(font);

    auto guard = std::make_unique<CSingleAppInstanceController>();
    if (guard->isFirstInstance()) {
        auto options = std::make_unique<CCommandLineOptions>();
        options->parse(app);

        QApplication::setPalette(CSkinInfo::instance().palette());
        CRootGUIManager::setBackend(std::make_unique<CProgramBackend>());
        auto frame = std::make_unique<MainFrame>();
        frame->setProperty("_q_customDpiX", 96);
        frame->setProperty("_q_customDpiY", 96);
        if (options->isTestMode())
            MainFrame::setTestMode(true);
        // The data model's events reach the shell; the shell keeps the model told of the active proxy.
        CRootGUIManager& root = CRootGUIManager::instance();
        CModelEvents& events = CModelEvents::instance();
        events.setTestMode(root.isTestMode());
        QObject::connect(&events, &CModelEvents::resetNeeded, &root, &CRootGUIManager::emitResetNeeded);
        QObject::connect(&root, &CRootGUIManager::activeConnectionChanged, &events,
                         [&events](CConnectionController*, CConnectionController* c) {
                             events.setActiveDataProxy(c ? c->dataProxy() : nullptr);
                         });
        CConnectionController* active = root.activeConnection();
        events.setActiveDataProxy(active ? active->dataProxy() : nullptr);
        if (!options->isHidden())
            frame->show();
        QObject::connect(guard.get(), &CSingleAppInstanceController::needActivate, frame.get(),
                         &MainFrame::showAndActivate);
        if (hooks.started)
            hooks.started(frame.get(), options->isHidden());

        const int code = QApplication::exec();
        if (code == restartExitCode && argc > 0) {
            // The same program, with no arguments: "-hide" and "-zvtest" are not carried over.
            const QString program = QCoreApplication::applicationFilePath();
            guard->release();
            if (!QProcess::startDetached(program, {}))
                qCWarning(lcMain) << "restart of" << program << "failed";
        }
        // The controllers outlive this function; the model must not reach their proxies after it.
        events.setActiveDataProxy(nullptr);
        frame.reset();
        options.reset();
    }
    guard.reset();
    return 0;
}
