#pragma once
// The program's style sheets, one file each under resources/styles, named
// "<source file>.<widget>" after where they are set; a sheet with %1… takes its
// fonts or pictures through QString::arg.
#include <QString>

// The sheet's text; empty (and a warning) for an unknown name.
QString appStyleSheet(const char* name);
