#pragma once
#include <QRect>

#include "graph_series.h"

class QPainter;

// One series painted as a smoothed curve filled with a vertical gradient in skin colours.
void drawTrafficCurve(QPainter* painter, const QRect& rect, const GraphSeries& series, const SeriesPeak& peak,
                      int64_t from, int64_t to, double padBefore, double padAfter, int bottomRole, int topRole,
                      int outlineRole, int headroom);
