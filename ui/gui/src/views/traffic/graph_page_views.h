#pragma once
// The graph page's views as the main window drives them: the main graph and the overview
// take a time window, the range slider keeps a minimum span, the side panels take the
// selected span. The traffic views proper join later; until then these hold the state the
// window gives them and draw the page's frame, so the window's time model can be seen.
#include <controls/span_slider.h>

#include <QWidget>

#include <cstdint>
#include <ctime>

class CDataProxy;

class TrafficView : public QWidget {
    Q_OBJECT
public:
    using QWidget::QWidget;

    void setDataProxy(CDataProxy* d) { proxy_ = d; }
    void setInterval(time_t start, time_t end, int startMs, int endMs, std::int32_t appId, std::int32_t typeId);
    time_t start() const { return start_; }
    time_t end() const { return end_; }
    int startMs() const { return startMs_; }
    int endMs() const { return endMs_; }

signals:
    void selectionChanged(bool selecting);

protected:
    void paintEvent(QPaintEvent* event) override;

    CDataProxy* proxy_ = nullptr;
    time_t start_ = 0;
    time_t end_ = 0;
    int startMs_ = 0;
    int endMs_ = 0;
    std::int32_t appId_ = -1;
    std::int32_t typeId_ = -1;
};

class MainTrafficView : public TrafficView {
    Q_OBJECT
public:
    using TrafficView::TrafficView;
};

class BoundsView : public TrafficView {
    Q_OBJECT
public:
    using TrafficView::TrafficView;
    void setBounds(time_t lower, time_t upper)
    {
        lower_ = lower;
        upper_ = upper;
        update();
    }
    time_t lower() const { return lower_; }
    time_t upper() const { return upper_; }

private:
    time_t lower_ = 0;
    time_t upper_ = 0;
};

class CBoundsSpanSlider : public QxtSpanSlider {
    Q_OBJECT
public:
    using QxtSpanSlider::QxtSpanSlider;
    void setMinimumSpan(int s) { minimumSpan_ = s; }
    int minimumSpan() const { return minimumSpan_; }

private:
    int minimumSpan_ = 1;
};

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
