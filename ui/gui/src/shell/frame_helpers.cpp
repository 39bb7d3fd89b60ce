/*
 * Both answers are constant false and the arguments go unread.
 */
#include "frame_helpers.h"

#include <QWidget>

bool setDwmFrameExtended(QWidget* widget, bool extend)
{
    Q_UNUSED(widget);
    Q_UNUSED(extend);
    return false;
}

bool isDwmCompositionEnabled() { return false; }
