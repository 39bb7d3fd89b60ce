#pragma once
// The graph page's views as the main window's form names them: the main graph, the overview
// and its span slider, and the side panels of applications and traffic types.
#include "app_panel.h"
#include "bounds_span_slider.h"
#include "bounds_view.h"
#include "main_traffic_view.h"
#include "traff_panel.h"
