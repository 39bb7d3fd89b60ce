#pragma once
// The graph page's views as the main window's form names them: the main graph, the overview
// and its span slider, and the side panels of applications and traffic types.
#include "app_panel.h"
#include "bounds_span_slider.h"
#include "bounds_view.h"
#include "main_traffic_view.h"
#include "traff_panel.h"

#include <QWidget>

class CDataProxy;

// A page of a later view: it keeps its name and its data store until its view lands.
class CPlaceholderPage : public QWidget {
    Q_OBJECT
public:
    explicit CPlaceholderPage(const QString& name, QWidget* parent = nullptr);
    void setDataProxy(CDataProxy* d) { proxy_ = d; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    CDataProxy* proxy_ = nullptr;
};
