/*
 * Loads each embedded picture once to learn its pixel size, then registers the path with that size
 * in one QIcon.
 */
#include "app_icon.h"

QIcon createAppIcon()
{
    QIcon icon;
    for (const char* path : {":/Shared/Main16x16.png", ":/Shared/Main24x24.png", ":/Shared/Main32x32.png",
                             ":/Shared/Main48x48.png", ":/Shared/Main256x256.png"}) {
        const QPixmap pm(QString::fromLatin1(path));
        icon.addFile(QString::fromLatin1(path), pm.size(), QIcon::Normal, QIcon::Off);
    }
    return icon;
}
