#pragma once
// The frame's system menu, under the button where the window system's menu button would be:
// hide, the mini viewer, language, skins, settings, snooze, incognito, help, forum, about,
// exit. Skins and snooze go straight to the settings and the root manager; the rest come
// out as requests the frame connects to, as the tray menu's do.
#include <QObject>

class QMenu;
class QWidget;

class CSystemMenu : public QObject {
    Q_OBJECT
public:
    explicit CSystemMenu(QWidget* frame);

    // Fills `menu` with the entries as they stand now (checks, on or off texts).
    void build(QMenu* menu);

signals:
    void hideRequested();
    void miniViewerVisibilityRequested(bool visible);
    void settingsRequested();
    void incognitoOnRequested();
    void incognitoOffRequested();
    void helpRequested();
    void forumRequested();
    void aboutRequested();
    void exitRequested();

private:
    void addViewEntries(QMenu* menu);
    void addSkinsMenu(QMenu* menu);
    void addModeEntries(QMenu* menu);
    void addLinkEntries(QMenu* menu);
};
