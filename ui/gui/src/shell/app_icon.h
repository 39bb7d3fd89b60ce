#pragma once
#include <QIcon>

// The application icon: the five sizes of the program's picture.
QIcon createAppIcon();
