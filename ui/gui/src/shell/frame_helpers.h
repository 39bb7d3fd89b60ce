#pragma once
// Window-frame helpers of the frameless main frame. X11 desktops have no translucent
// frame to extend, so the frame is painted plainly: composition reads as off and
// extending the frame changes nothing.
class QWidget;

// The result stands in for the outcome of the frame-margin call: false, nothing extended.
bool setDwmFrameExtended(QWidget* widget, bool extend);
bool isDwmCompositionEnabled();

// Starts the settings-unlock helper "ZvUnlock" beside the program, without a shell;
// true when the start succeeded. The helper is not waited for.
bool launchSettingsUnlockHelper();

// The helper's file name in the program folder.
inline constexpr const char* settingsUnlockHelperName = "ZvUnlock";
