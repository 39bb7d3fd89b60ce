#pragma once
// The catalogue of alert kinds: per handler id its name and what it watches, per alert
// type its pictures in each variant the program shows (list, tray, graph, settings).
// The per-alert texts and pictures are AlertInfo's own (title, description,
// trayDescription, icon, trayIcon, graphRenderer), defined here as well.
// Pictures are loaded on first use and kept for the life of the process.
#include <QPixmap>
#include <QString>

#include <cstdint>
#include <string>

class AlertInfo;
class QSvgRenderer;

namespace Strings::Alerts {
// The text in the context "Strings::Alerts", looked up with its disambiguation.
QString tr(const char* sourceText, const char* disambiguation, int n = -1);
}  // namespace Strings::Alerts

QString alertHandlerName(std::int32_t id);
QString alertHandlerDescription(std::int32_t id);

QString alertTypeSettingsSvgPath(std::int32_t type);
QPixmap alertTypeListPixmap(std::int32_t type);
const QPixmap& alertTypeTrayPixmap(std::int32_t type);
QSvgRenderer* alertTypeGraphRenderer(std::int32_t type);
QSvgRenderer* alertPointRenderer();
QSvgRenderer* alertGroupRenderer();
const QPixmap& awaySmallPixmap();
QPixmap attentionPixmap();

// The shared picture ":/Alerts/<name>" (loaded once).
const QPixmap& alertPixmap(const QString& name);
// The amount a traffic-limit alert's picture shows: the limit, or three quarters of it
// while the limit is only near.
std::uint64_t trafficLimitAmount(const AlertInfo& alert);

// Helpers of the descriptions, open to tests.
QString quotedOrEmpty(const QString& text);
QString macBytesText(const std::string& bytes);
