/*
 * Holds the colours and pictures of all skins in two flat tables, filled once in the constructor,
 * and picks from them by the current skin. A lookup with a skinned base index adds skin_ to it, so
 * changing the skin rewrites no table: setSkin() stores the number and signals, and users look
 * their colours up again. The names, the menu style sheet and the palette are likewise made once,
 * at first use. That first use must come after the application object exists, since the
 * constructor loads pixmaps.
 */
#include "skin_info.h"

#include "language_fonts.h"
#include "style_sheets.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QStringList>
#include <QWidget>

namespace {

// Each value opens a block of twelve slots, one per skin: 9 to 20, 21 to 32, and so on up to 93 to
// 104. Roles 0 to 8 and 105 to 122 are the fixed ones around them, which makes 123.
constexpr int skinnedRoles[] = {9, 21, 33, 45, 57, 69, 81, 93};

struct rgba_t {
    int r, g, b, a;  // a < 0: invalid colour, no outline drawn
};
constexpr rgba_t none{0, 0, 0, -1};

constexpr rgba_t fixedLow[9] = {
    {129, 129, 129, 255}, {255, 255, 255, 255}, {233, 248, 250, 255}, {140, 140, 140, 255}, {186, 186, 186, 255},
    {57, 57, 57, 87},     {2, 2, 2, 10},        {104, 104, 104, 36},  {2, 2, 2, 32},
};
constexpr rgba_t fixedHigh[18] = {
    // 105 .. 122
    {0, 0, 0, 7},         {199, 191, 223, 115}, {0, 0, 0, 12},        {129, 129, 129, 255}, {0, 0, 0, 12},
    {2, 2, 2, 40},        {169, 192, 205, 128}, {130, 130, 130, 150}, {240, 240, 240, 255}, {254, 254, 254, 255},
    {231, 231, 231, 255}, {248, 248, 248, 255}, {242, 242, 242, 255}, {200, 224, 185, 255}, {237, 250, 232, 255},
    {246, 246, 246, 255}, {74, 74, 74, 255},    {129, 129, 129, 255},
};

// Per skin, the colours of roles 9, 21, 33, 45, 57, 69, 81, 93.
constexpr rgba_t skinned[12][8] = {
    {{255, 230, 64, 255},
     {255, 205, 40, 255},
     none,
     {255, 0, 182, 76},
     {255, 0, 45, 102},
     none,
     {255, 209, 44, 255},
     {241, 154, 180, 255}},
    {{255, 214, 66, 255},
     {255, 214, 66, 255},
     {255, 176, 0, 255},
     {219, 0, 79, 77},
     {219, 0, 79, 77},
     {227, 99, 186, 217},
     {255, 209, 44, 255},
     {228, 153, 195, 255}},
    {{255, 214, 49, 217},
     {255, 214, 49, 217},
     {255, 176, 0, 255},
     {249, 13, 148, 38},
     {249, 13, 148, 38},
     {227, 120, 212, 255},
     {255, 209, 44, 255},
     {231, 163, 223, 255}},
    {{130, 219, 218, 179},
     {130, 219, 218, 179},
     {107, 199, 212, 255},
     {240, 130, 97, 77},
     {240, 130, 97, 77},
     {227, 69, 28, 128},
     {132, 211, 219, 255},
     {233, 177, 161, 255}},
    {{214, 230, 77, 255},
     {214, 230, 77, 255},
     {155, 203, 101, 255},
     {240, 130, 97, 77},
     {240, 130, 97, 77},
     {227, 69, 28, 128},
     {196, 221, 88, 255},
     {233, 177, 161, 255}},
    {{197, 216, 241, 255},
     {197, 216, 241, 255},
     {143, 181, 212, 255},
     {255, 186, 0, 51},
     {255, 186, 0, 51},
     {212, 122, 0, 166},
     {169, 199, 226, 255},
     {241, 218, 159, 255}},
    {{214, 230, 77, 255},
     {214, 230, 77, 255},
     {155, 203, 101, 255},
     {191, 166, 255, 77},
     {191, 166, 255, 77},
     {155, 160, 229, 255},
     {196, 221, 88, 255},
     {181, 186, 237, 255}},
    {{241, 236, 99, 255},
     {255, 237, 0, 255},
     {255, 237, 0, 255},
     {123, 225, 63, 115},
     {0, 166, 81, 115},
     none,
     {249, 237, 41, 255},
     {142, 216, 176, 255}},
    {{118, 255, 160, 255},
     {118, 255, 160, 255},
     {118, 255, 160, 255},
     {181, 87, 255, 115},
     {181, 87, 255, 115},
     none,
     {118, 255, 160, 255},
     {222, 179, 255, 255}},
    {{194, 201, 204, 255},
     {194, 201, 204, 255},
     {194, 201, 204, 255},
     {80, 87, 89, 128},
     {80, 87, 89, 128},
     none,
     {194, 201, 204, 255},
     {137, 144, 146, 255}},
    {{169, 214, 255, 255},
     {169, 214, 255, 255},
     {169, 214, 255, 255},
     {255, 41, 138, 99},
     {255, 41, 138, 99},
     none,
     {169, 214, 255, 255},
     {255, 169, 208, 255}},
    {{255, 215, 102, 255},
     {255, 215, 102, 255},
     {255, 215, 102, 255},
     {193, 27, 0, 99},
     {193, 27, 0, 99},
     none,
     {255, 215, 102, 255},
     {230, 164, 153, 255}},
};

// A default QColor is invalid, so isValid() tells "none" from a real colour that is merely
// transparent.
QColor toColor(const rgba_t& c) { return c.a < 0 ? QColor() : QColor(c.r, c.g, c.b, c.a); }

// The Classic colours stand in for a skin index outside the table (a damaged setting).
bool inRange(int skin) { return skin >= 0 && skin < CSkinInfo::skinCount; }

}  // namespace

CSkinInfo& CSkinInfo::instance()
{
    static CSkinInfo info;
    return info;
}

CSkinInfo::CSkinInfo()
{
    // A copy taken once; the loop then makes the Base colour white in the active, disabled and
    // inactive groups alike.
    palette_ = QGuiApplication::palette();
    for (int g = 0; g < QPalette::NColorGroups; ++g)
        palette_.setColor(static_cast<QPalette::ColorGroup>(g), QPalette::Base, Qt::white);

    colors.resize(colorCount);
    for (int i = 0; i < 9; ++i)
        colors[i] = toColor(fixedLow[i]);
    for (int i = 0; i < 18; ++i)
        colors[105 + i] = toColor(fixedHigh[i]);
    // Rows are skins and columns are roles, but the flat table groups by role. Skin 3, column 1
    // (role 21) goes to slot 21 + 3 = 24 and holds {130, 219, 218, 179}.
    for (int s = 0; s < skinCount; ++s)
        for (int r = 0; r < 8; ++r)
            colors[skinnedRoles[r] + s] = toColor(skinned[s][r]);

    pictures_.resize(pictureCount);
    // Skin 0 has no number in its file names. Skin 11 reads download_icon11.png into slot 11 and
    // upload_icon11.png into slot 23; a picture that cannot be loaded leaves a null pixmap.
    for (int k = 0; k < 12; ++k) {
        const QString suffix = k == 0 ? QString() : QString::number(k);
        pictures_[k] = QPixmap(":/Skins/download_icon" + suffix + ".png");
        pictures_[12 + k] = QPixmap(":/Skins/upload_icon" + suffix + ".png");
    }
}

bool CSkinInfo::isSkinnedRole(unsigned role)
{
    for (unsigned r : skinnedRoles)
        if (r == role)
            return true;
    return false;
}

// Only the eight base roles shift with the skin: with skin 3, role 21 gives slot 24, while role 24
// gives slot 24 under every skin. The role must be below colorCount. The reference is to the
// table's own slot, so writing through it changes the colour for all users, and one kept across
// setSkin() still shows the old skin.
QColor& CSkinInfo::color(unsigned role)
{
    if (isSkinnedRole(role) && inRange(skin_))
        return colors[int(role) + skin_];
    return colors[int(role)];
}

// Index 0 asks for the current download picture and 12 for the upload one: with skin 5, 12 gives
// slot 17, upload_icon5.png. Other indexes name a slot directly.
QPixmap& CSkinInfo::pixmap(int index)
{
    if ((index == 0 || index == 12) && inRange(skin_))
        return pictures_[index + skin_];
    return pictures_[index];
}

void CSkinInfo::setSkin(int index)
{
    // Stored before the signal, so slots that run at once already read the new colours. The index
    // is kept as given; the lookups do the range check.
    skin_ = index;
    emit skinUpdated();
}

QString CSkinInfo::skinName(unsigned index)
{
    // Translated on the first call and kept, so the translator must be installed before it; a
    // later change of language does not reach these names. Their order must match the rows of the
    // skinned table.
    static const QStringList names = [] {
        static const struct {
            const char* source;
            const char* comment;
        } source[12] = {
            QT_TRANSLATE_NOOP3("Strings::Skins", "Classic", "\"Graph Theme\" color"),
            QT_TRANSLATE_NOOP3("Strings::Skins", "Orange & Plum", "\"Graph Theme\" color"),
            QT_TRANSLATE_NOOP3("Strings::Skins", "Orange & Orchid", "\"Graph Theme\" color"),
            QT_TRANSLATE_NOOP3("Strings::Skins", "Aqua & Pink", "\"Graph Theme\" color"),
            QT_TRANSLATE_NOOP3("Strings::Skins", "Green & Pink", "\"Graph Theme\" color"),
            QT_TRANSLATE_NOOP3("Strings::Skins", "Blue & Peach", "\"Graph Theme\" color"),
            QT_TRANSLATE_NOOP3("Strings::Skins", "Green & Iris", "\"Graph Theme\" color"),
            QT_TRANSLATE_NOOP3("Strings::Skins", "Lemon & Lime", "\"Graph Theme\" color"),
            QT_TRANSLATE_NOOP3("Strings::Skins", "Lilac & Mint", "\"Graph Theme\" color"),
            QT_TRANSLATE_NOOP3("Strings::Skins", "Orlok & Ellen", "\"Graph Theme\" color"),
            QT_TRANSLATE_NOOP3("Strings::Skins", "Candies & Bubblegum", "\"Graph Theme\" color"),
            QT_TRANSLATE_NOOP3("Strings::Skins", "Sand & Bricks", "\"Graph Theme\" color"),
        };
        QStringList l;
        for (const auto& s : source)
            l << QCoreApplication::translate("Strings::Skins", s.source, s.comment);
        return l;
    }();
    // A negative number turns into a huge unsigned one, so it too ends in the empty string.
    return index < 12 ? names[int(index)] : QString();
}

const QString& CSkinInfo::menuStyleSheet()
{
    // The font family is the one uiFont() gives at the first call, and it stays in the sheet from
    // then on.
    static const QString sheet = appStyleSheet("skin_info.menu").arg(uiFont(-1, -1).family());
    return sheet;
}

void setupMenuStyle(QWidget* widget)
{
    widget->setStyleSheet(CSkinInfo::menuStyleSheet());
    widget->setAttribute(Qt::WA_TranslucentBackground);
    // Changing the window flags hides a widget that is already visible, so this belongs before the
    // menu is shown. The present flags are kept and only the frameless one is added.
    widget->setWindowFlags(widget->windowFlags() | Qt::FramelessWindowHint);
}
