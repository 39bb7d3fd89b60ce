#pragma once
// What the program and its browser plug-in (libZvBrowser.so) share. QtWebEngine and the GL
// stack it brings are mapped only once a sign-in page is shown: the plug-in is opened then,
// never at start. Plain interfaces, no meta objects, so the plug-in needs no symbol of the
// program that opens it.
class QUrl;
class QWidget;

namespace zvbrowser {

// What the page reports, on the GUI thread.
class Events {
public:
    virtual ~Events() = default;
    // An address the page is about to visit or has reached.
    virtual void redirected(const QUrl& url) = 0;
    // A load ended (whether or not it succeeded).
    virtual void loaded() = 0;
};

// One web view filling its host widget; deleting it removes the view.
class View {
public:
    virtual ~View() = default;
    virtual void navigate(const QUrl& url) = 0;
};

// The plug-in's one entry: a view inside `host` (which keeps its layout) reporting to `events`.
using CreateFn = View* (*)(QWidget* host, Events* events);
inline constexpr const char* createSymbol = "zvbrowser_create";
inline constexpr const char* libraryName = "ZvBrowser";

}  // namespace zvbrowser
