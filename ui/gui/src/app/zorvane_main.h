#pragma once
// The start of the program: one instance per session, the command line, the skin, the
// window, the event loop, and the restart after a language change.
#include <functional>

class QWidget;

// The event loop's exit code that asks for a new start of the program.
inline constexpr int restartExitCode = 19836935;

struct StartHooks {
    // Runs after the window is built (and shown unless hidden), before the event loop.
    std::function<void(QWidget* frame, bool hidden)> started;
};

int zorvaneMain(int argc, char** argv, const StartHooks& hooks = {});
void removeStaleClipboardViews();
