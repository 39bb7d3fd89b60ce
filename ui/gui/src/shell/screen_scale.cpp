#include "screen_scale.h"

#include <QGuiApplication>

void followDesktopScale()
{
    // Whole factors only: a 1.5 scale of 1-px lines and 9-patch pictures blurs them.
    QGuiApplication::setHighDpiScaleFactorRoundingPolicy(Qt::HighDpiScaleFactorRoundingPolicy::Round);
    QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
    QCoreApplication::setAttribute(Qt::AA_UseHighDpiPixmaps);
}
