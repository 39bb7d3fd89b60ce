#pragma once
// The fonts of the user's chosen language: a plain face for text and a condensed one for
// figures and headings, swapped for faces that can render Chinese or Russian.
#include <QFont>

// The condensed display face, bundled in the resources (":/Fonts/Oswald-*.ttf" hold
// Roboto Condensed); every use goes through this one name.
extern const char* const uiSecondFamily;
extern const char* const uiFirstFamily;

int uiLanguageIndex();
bool isRussianUiLanguage();
bool isChineseUiLanguage();
QFont uiFont(int pointSize, int weight);
QFont uiFont2(int pointSize, int weight);
QFont uiFont2Adjusted(int pointSize, int extra);
void adjustFontForRussian(QFont& font, int extra);
void applyRussianFontFallback(QFont& font, bool preferInstalled);
void setUiPixelSize(QFont& font, int pixelSize, int extra);
QFont copyFont(const QFont& font);
