// The real start of the program with one addition for the restart test: a first run that
// finds no language stored picks German, as the user would in the menu; every run writes
// what it found to $ZV_PROBE_REPORT (one line per run), the restart question is answered
// yes, and the restarted run then ends.
#include "zorvane_main.h"

#include <shell/language_info.h>
#include <shell/root_gui_manager.h>

#include <QApplication>
#include <QCoreApplication>
#include <QDialog>
#include <QFile>
#include <QTimer>
#include <QWidget>

int main(int argc, char** argv)
{
    StartHooks hooks;
    hooks.started = [](QWidget* frame, bool hidden) {
        CRootGUIManager& root = CRootGUIManager::instance();
        const QString stored = root.localSettings()->language();
        QFile report(QString::fromLocal8Bit(qgetenv("ZV_PROBE_REPORT")));
        if (report.open(QIODevice::Append | QIODevice::Text)) {
            const CLanguageInfo& l = CLanguageInfo::instance();
            const QString line = QString("args=%1 hidden=%2 visible=%3 stored=%4 initial=%5 translated=%6\n")
                                     .arg(QCoreApplication::arguments().mid(1).join(','))
                                     .arg(hidden)
                                     .arg(frame->isVisible())
                                     .arg(stored.isEmpty() ? "-" : stored)
                                     .arg(l.languageCode(l.initialLanguageIndex()))
                                     .arg(QCoreApplication::translate("Strings::Languages", "German",
                                                                      "\"Application Language\" combobox german "
                                                                      "language option"));
            report.write(line.toUtf8());
        }
        report.close();
        if (stored.isEmpty()) {
            QTimer::singleShot(0, [&root] { root.localSettings()->setLanguage("de_DE"); });
            // The frame asks before it restarts; the probe answers yes.
            auto* answer = new QTimer(frame);
            QObject::connect(answer, &QTimer::timeout, [] {
                for (QWidget* w : QApplication::topLevelWidgets())
                    if (auto* d = qobject_cast<QDialog*>(w);
                        d && d->objectName() == "restartQuestion" && d->isVisible())
                        d->accept();
            });
            answer->start(50);
        } else
            QTimer::singleShot(0, [] { QCoreApplication::quit(); });
    };
    return zorvaneMain(argc, argv, hooks);
}
