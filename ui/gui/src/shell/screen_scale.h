#pragma once
// Before the application object: the program follows the desktop's scale (Xft.dpi,
// QT_SCALE_FACTOR, QT_SCREEN_SCALE_FACTORS) in whole factors, and pictures come from
// their @2x forms on a screen at scale 2.
void followDesktopScale();
