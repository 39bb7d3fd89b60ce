#pragma once
// Whether the main window is fully covered by others, as the platform's watch tells it
// (on X only; elsewhere the window never counts as covered).
#include <QObject>
#include <QWindow>

#include <memory>

class QSocketNotifier;

namespace zorvane::libplatform::window {
class visibility_watch_t;
}

class CWindowVisibilityWatch : public QObject {
    Q_OBJECT
public:
    explicit CWindowVisibilityWatch(QObject* parent = nullptr);
    ~CWindowVisibilityWatch() override;

    // Follows this window from now on (a second call follows another one instead).
    // False off X or when the server refuses: the window then counts as never covered.
    bool watch(WId window);
    bool isObscured() const { return obscured_; }

signals:
    void obscuredChanged(bool obscured);

private:
    void readEvents();

    std::unique_ptr<zorvane::libplatform::window::visibility_watch_t> watch_;
    QSocketNotifier* notifier_ = nullptr;
    bool obscured_ = false;
};
