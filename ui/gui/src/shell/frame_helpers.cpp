#include "frame_helpers.h"

#include <QCoreApplication>
#include <QDir>
#include <QProcess>

bool setDwmFrameExtended(QWidget* widget, bool extend)
{
    Q_UNUSED(widget);
    Q_UNUSED(extend);
    return false;
}

bool isDwmCompositionEnabled()
{
    return false;
}

bool launchSettingsUnlockHelper()
{
    const QString path = QCoreApplication::applicationDirPath() + QDir::separator() + settingsUnlockHelperName;
    return QProcess::startDetached(path, {});
}
