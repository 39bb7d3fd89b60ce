// The controls gallery: every control of the kit in each state, for people and pictures.
#include <QApplication>
#include <QLabel>
#include <QTabWidget>

#include <controls/graph_source.h>

#include "gallery.h"

#include <libcore/time/clock.h>

// Feeds one scripted source to the gallery's pages: its alert times are set relative to the
// current clock and it is installed as the provider before any page is built. The tab widget then
// takes ownership of each page.
int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    // Static storage lets the captureless provider below name it, and keeps it alive until the
    // tabs are destroyed.
    static gallery::ScriptedGraphSource source;
    const int64_t now = zorvane::libcore::clock::wall_ms() / 1000;
    source.alerts = {now - 6000, now - 3000, now - 2950, now - 900};
    setLocalGraphSourceProvider([] { return &source; });

    QTabWidget tabs;
    tabs.setWindowTitle("Zorvane controls gallery");
    tabs.addTab(gallery::buildStatesPage(), "States");
    gallery::TablePage table = gallery::buildTablePage();
    tabs.addTab(table.page, "Table");
    auto* mini = new QLabel;
    mini->setPixmap(gallery::miniGraphPicture(&source, 3));
    tabs.addTab(mini, "Mini graph");
    tabs.addTab(gallery::buildFlagsPage(), "Flags");
    tabs.addTab(gallery::buildCalendarPage().window, "Calendar");
    tabs.addTab(gallery::buildLabelsPage(), "Labels");
    tabs.show();
    return app.exec();
}
