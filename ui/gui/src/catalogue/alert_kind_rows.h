#pragma once
// The program's row of each alert kind: the texts that do not depend on an
// alert's payload and the names of its pictures. Texts are in the context
// "Strings::Alerts" with their disambiguation; a null text is one the payload
// (or the alert's time) chooses, or none.
#include <cstdint>
#include <span>

class QString;

struct AlertText {
    const char* source;
    const char* comment;
};

struct AlertKindRow {
    std::int32_t type;  // a handler id of libpkt's table of kinds, or one of the program's own (negative)
    AlertText handlerName;
    AlertText handlerDescription;
    AlertText title;
    AlertText description;
    AlertText trayText;  // the tray's short text; null: the description
    // Picture names under ":/Alerts/": the list, the tray, the traffic graph, the settings list.
    const char* listIcon;
    const char* trayIcon;
    const char* graphIcon;
    const char* settingsIcon;
    const char* alertGraphIcon;  // an alert's own graph picture where it is not its kind's
};

// The row of the type, or the row of every type without one (no texts, the default pictures).
const AlertKindRow& alertKindRow(std::int32_t type);
std::span<const AlertKindRow> alertKindRows();
// The text translated; empty for a null one.
QString alertText(const AlertText& text);
