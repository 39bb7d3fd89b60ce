#pragma once
// Whether an X window is fully covered by others. Qt 5 on X keeps a covered window
// "exposed" and paints it as ever; the server's visibility events tell us when nothing of it
// shows. They come on a connection of our own (event masks are per client, so the toolkit's
// selection on the window stays as it is). Off X it does nothing; under a compositing
// window manager the server reports every window unobscured, so it never says "covered".
#include <QObject>
#include <QWindow>

struct xcb_connection_t;
class QSocketNotifier;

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
    void close();

    xcb_connection_t* connection_ = nullptr;
    QSocketNotifier* notifier_ = nullptr;
    WId window_ = 0;
    bool obscured_ = false;
};
