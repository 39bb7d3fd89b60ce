#pragma once
// The graph page's views as the main window's form names them: the main graph, the overview
// and its span slider, and the side panels, which take the selected span (the panels are
// stand-ins that keep what the window gives them until their views join).
#include "bounds_span_slider.h"
#include "bounds_view.h"
#include "main_traffic_view.h"

#include <QWidget>

#include <cstdint>
#include <ctime>

class CDataProxy;

// A side panel (applications or traffic types) of the graph page.
class CGraphSidePanel : public QWidget {
    Q_OBJECT
public:
    using QWidget::QWidget;
    void setDataProxy(CDataProxy* d) { proxy_ = d; }
    void setSpan(time_t lower, time_t upper, int flags)
    {
        lower_ = lower;
        upper_ = upper;
        Q_UNUSED(flags);
    }
    // The selected application or traffic type; -1 for none.
    std::int32_t selectedId() const { return selected_; }
    void setSelectedId(std::int32_t id) { selected_ = id; }
    time_t lower() const { return lower_; }
    time_t upper() const { return upper_; }

private:
    CDataProxy* proxy_ = nullptr;
    std::int32_t selected_ = -1;
    time_t lower_ = 0;
    time_t upper_ = 0;
};

class CAppPanel : public CGraphSidePanel {
    Q_OBJECT
public:
    using CGraphSidePanel::CGraphSidePanel;
};

class CTraffPanel : public CGraphSidePanel {
    Q_OBJECT
public:
    using CGraphSidePanel::CGraphSidePanel;
};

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
