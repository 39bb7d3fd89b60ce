#pragma once
// The 16 x 16 pictures of applications, from the icon the service sent (or the
// fallback picture of a program without one), normal and disabled. Each decoded
// icon is converted once: descriptors share their icon, so the cache is keyed by it.
// GUI thread only.
#include <QPixmap>

class AppDescriptor;

// The application's 16 x 16 picture.
QPixmap appPixmap(const AppDescriptor& app);
// The same picture in the disabled look.
QPixmap appDisabledPixmap(const AppDescriptor& app);
// The disabled look when the user hid the application, else the normal picture.
QPixmap appPixmapForState(const AppDescriptor& app);
