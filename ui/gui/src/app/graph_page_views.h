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

    void setDataProxy(CDataProxy* d) { m_proxy = d; }
    void setInterval(time_t start, time_t end, int startMs, int endMs, std::int32_t appId, std::int32_t typeId);
    time_t start() const { return m_start; }
    time_t end() const { return m_end; }
    int startMs() const { return m_startMs; }
    int endMs() const { return m_endMs; }

signals:
    void selectionChanged(bool selecting);

protected:
    void paintEvent(QPaintEvent* event) override;

    CDataProxy* m_proxy = nullptr;
    time_t m_start = 0;
    time_t m_end = 0;
    int m_startMs = 0;
    int m_endMs = 0;
    std::int32_t m_appId = -1;
    std::int32_t m_typeId = -1;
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
        m_lower = lower;
        m_upper = upper;
        update();
    }
    time_t lower() const { return m_lower; }
    time_t upper() const { return m_upper; }

private:
    time_t m_lower = 0;
    time_t m_upper = 0;
};

class CBoundsSpanSlider : public QxtSpanSlider {
    Q_OBJECT
public:
    using QxtSpanSlider::QxtSpanSlider;
    void setMinimumSpan(int s) { m_minimumSpan = s; }
    int minimumSpan() const { return m_minimumSpan; }

private:
    int m_minimumSpan = 1;
};

// A side panel (applications or traffic types) of the graph page.
class CGraphSidePanel : public QWidget {
    Q_OBJECT
public:
    using QWidget::QWidget;
    void setDataProxy(CDataProxy* d) { m_proxy = d; }
    void setSpan(time_t lower, time_t upper, int flags)
    {
        m_lower = lower;
        m_upper = upper;
        Q_UNUSED(flags);
    }
    // The selected application or traffic type; -1 for none.
    std::int32_t selectedId() const { return m_selected; }
    void setSelectedId(std::int32_t id) { m_selected = id; }
    time_t lower() const { return m_lower; }
    time_t upper() const { return m_upper; }

private:
    CDataProxy* m_proxy = nullptr;
    std::int32_t m_selected = -1;
    time_t m_lower = 0;
    time_t m_upper = 0;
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
    void setDataProxy(CDataProxy* d) { m_proxy = d; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    CDataProxy* m_proxy = nullptr;
};
