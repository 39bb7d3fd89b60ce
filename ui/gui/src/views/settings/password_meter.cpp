/*
 * Scores a candidate password by plain arithmetic and paints the picture of the resulting level.
 * setPassword hands the text to rate, keeps just the level and asks for a repaint; paintEvent then
 * looks the level up among pixmaps that are loaded once and shared. The score starts from the
 * length, loses points for repeats, same-kind neighbours and runs, gains them for mixing, and is
 * cut into bands.
 */
#include "password_meter.h"

#include <QPainter>
#include <QPixmap>

#include <algorithm>
#include <array>

namespace {

enum class Kind { None, Upper, Lower, Digit };

// Three-character runs: in the lowered text, the run or its reverse costs 3.
int runPenalty(const QString& lowered, const QString& alphabet, int runs)
{
    int penalty = 0;
    for (int k = 0; k < runs; ++k) {
        const QString run = alphabet.mid(k, 3);
        QString back;
        for (int i = run.size() - 1; i >= 0; --i)
            back.append(run.at(i));
        // A run counts once however often it occurs, and overlapping runs add up: "abcd" holds abc
        // and bcd and costs 6.
        if (lowered.contains(run) || lowered.contains(back))
            penalty += 3;
    }
    return penalty;
}

const std::array<QPixmap, 5>& levelPixmaps()
{
    // Built on the first call, not at program start, since a QPixmap needs the application object
    // to exist.
    static const std::array<QPixmap, 5> pixmaps = [] {
        std::array<QPixmap, 5> p;
        for (int i = 0; i < 5; ++i)
            p[i] = QPixmap(QStringLiteral(":/ZVPasswordMeter/level_%1.png").arg(i));
        return p;
    }();
    return pixmaps;
}

}  // namespace

ZVPasswordMeter::ZVPasswordMeter(QWidget* parent) : QWidget(parent) {}

int ZVPasswordMeter::rate(const QString& text)
{
    const int length = text.size();
    if (length < 6)
        return 0;
    const QString t = text.trimmed();
    int score = 4 * length;
    int upper = 0, lower = 0, digits = 0, symbols = 0;
    Kind previous = Kind::None;
    const int last = t.size() - 1;
    for (int i = 0; i <= last; ++i) {
        const QChar c = t.at(i);
        const ushort u = c.unicode();
        const bool inner = i != 0 && i != last;
        if (u >= 'A' && u <= 'Z') {
            ++upper;
            if (previous == Kind::Upper)
                score -= 2;
            previous = Kind::Upper;
        } else if (u >= 'a' && u <= 'z') {
            ++lower;
            if (previous == Kind::Lower)
                score -= 2;
            previous = Kind::Lower;
        } else if (u >= '0' && u <= '9') {
            if (inner)
                score += 2;
            if (previous == Kind::Digit)
                score -= 2;
            ++digits;
            previous = Kind::Digit;
        } else {
            if (inner)
                score += 2;
            ++symbols;
            previous = Kind::None;
        }
        const QChar lc = c.toLower();
        // Each character pays 1 for every equal one elsewhere, case ignored, so three equal
        // letters cost 3 * 2 = 6.
        for (int j = 0; j <= last; ++j)
            if (j != i && t.at(j).toLower() == lc)
                score -= 1;
    }
    const QString lowered = t.toLower();
    if (upper + lower > 3)
        score -= runPenalty(lowered, QStringLiteral("abcdefghijklmnopqrstuvwxyz"), 23);
    if (digits > 3)
        score -= runPenalty(lowered, QStringLiteral("01234567890"), 8);

    if (upper > 0 && upper < length)
        score += 2 * (length - upper);
    if (lower > 0 && lower < length)
        score += 2 * (length - lower);
    if (digits > 0 && digits < length)
        score += 4 * digits;
    if (symbols > 0)
        score += 6 * symbols;

    if ((upper > 0 || lower > 0) && symbols == 0 && digits == 0)
        score -= length;
    if (upper == 0 && lower == 0 && symbols == 0 && digits > 0)
        score -= length;

    const int met = (upper > 0) + (lower > 0) + (digits > 0) + (symbols > 0) + (length >= 8);
    // From 8 characters on, length is itself a met condition and four in total earn the bonus. At
    // 6 or 7 the bar is five, while just four can be met.
    const int needed = length >= 8 ? 3 : 4;
    if (met > needed)
        score += 2 * met;

    // Bands of twenty: 21 to 40 is level 1, 61 to 80 level 3. "abcdef" gets 24, loses 10 for
    // neighbours, 12 for four runs and 6 for being letters alone, so it ends at -4 and level 0.
    if (score <= 20)
        return 0;
    if (score > 80)
        return 4;
    return (score - 1) / 20;
}

int ZVPasswordMeter::setPassword(const QString& text)
{
    level_ = rate(text);
    update();
    return level_;
}

void ZVPasswordMeter::paintEvent(QPaintEvent*)
{
    if (level_ < 0 || level_ > 4)
        return;
    const QPixmap& p = levelPixmaps()[level_];
    const QSize size = p.size() / p.devicePixelRatio();
    const QPoint centre = rect().center();
    // Clamped to 0, so a widget smaller than the picture shows its top left part.
    const int x = std::max(0, centre.x() - size.width() / 2);
    const int y = std::max(0, centre.y() - size.height() / 2);
    QPainter painter(this);
    painter.drawPixmap(x, y, p);
}
