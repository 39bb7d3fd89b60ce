#pragma once
// The statistics records the information bubbles show, under the names the views use.
// They are the data store's query results, copied into every bubble (received bytes
// first, sent second).
#include <traffic_queries.h>
#include <controls/app_pixmap.h>

#include <QFont>
#include <QMetaType>

using HostAppTraffic = AppStatRow;                // one application of one host
using CDetiledHostSummary = HostAppsRow;          // one host with its applications
using CDetiledHostsSummary = HostAppsStatistics;  // totals and hosts
using HostTrafficSummary = HostSubRow;            // one host of one application
using AppTrafficSummary = AppHostsRow;            // one application with its hosts
using CDetiledAppsSummary = AppHostsStatistics;   // totals and applications

Q_DECLARE_METATYPE(CDetiledHostSummary)
Q_DECLARE_METATYPE(CDetiledHostsSummary)
Q_DECLARE_METATYPE(CDetiledAppsSummary)

class AppDescriptor;
class CPopupInfoBaseWidget;
class QAbstractButton;
class QLabel;
class QString;
class QPixmap;

// The bubbles' frame: the shared background, and the arrows of the sides the placement
// mask allows (some bubbles have no arrow on the right).
void setPopupFrame(CPopupInfoBaseWidget* popup, int sides, bool rightArrow);
// The whole mask's arrows, whatever it allows.
void setPopupFrameAllArrows(CPopupInfoBaseWidget* popup, bool rightArrow);

// A title label's width for its text: the text's width plus 2, held between the
// label's minimum and maximum widths.
int fittedLabelWidth(const QLabel* label, const QString& text);
// Sets the text elided at the right to `width`, with the full text as tool tip when shortened.
void setElidedText(QAbstractButton* button, const QString& text, int width);
void setElidedText(QLabel* label, const QString& text, int width);
// The full text on a label that elides itself, and as tool tip when it does not fit.
class CElidedLabel;
void setTextWithTip(CElidedLabel* label, const QString& text);
// The size part of a header button's style sheet, from its font ("11px", "9pt" or empty).
QString headerFontSize(const QFont& font, int chineseExtraPixels);
