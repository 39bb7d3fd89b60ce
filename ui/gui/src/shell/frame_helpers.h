#pragma once
// Window-frame helpers of the frameless main frame. X11 desktops have no translucent
// frame to extend, so the frame is painted plainly: composition reads as off and
// extending the frame changes nothing.
class QWidget;

// The result stands in for the outcome of the frame-margin call: false, nothing extended.
bool setDwmFrameExtended(QWidget* widget, bool extend);
bool isDwmCompositionEnabled();
