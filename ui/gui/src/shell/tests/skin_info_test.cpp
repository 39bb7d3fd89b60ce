// The twelve skins: colour roles, pictures, names, the menu style; and their swatches.
#include <shell/skin_info.h>
#include <shell/testing/gui_test.h>

#include <gtest/gtest.h>

#include <QMenu>
#include <QPainter>
#include <QSignalSpy>

namespace {

// Each number is the first cell of a run of twelve, one cell per skin, so the active skin's index
// is added to it: role 9 under skin 5 is cell 14. The eight runs cover cells 9 to 104 without a
// gap.
constexpr unsigned skinned[] = {9, 21, 33, 45, 57, 69, 81, 93};

// The skin lives in a process-wide singleton, so a test that left another one set would change the
// colours the next test reads. A destructor does the reset, so it also happens when an ASSERT
// leaves the test early.
struct SkinGuard {
    ~SkinGuard() { CSkinInfo::instance().setSkin(0); }
};

TEST(SkinInfo, SkinnedRolesFollowTheSkin)
{
    SkinGuard g;
    CSkinInfo& s = CSkinInfo::instance();
    // Skin 5 moves role 9 to cell 14 and role 93 to cell 98.
    s.setSkin(5);
    // Entries 14 and 98 are fixed indices, so reading them directly gives the same cells.
    EXPECT_EQ(&s.color(9), &s.color(14));
    // Addresses are compared, not values: two different cells may hold equal colours, but only the
    // same cell has the same address.
    EXPECT_EQ(&s.color(93), &s.color(98));
    EXPECT_EQ(s.color(9), QColor(197, 216, 241, 255));
    EXPECT_EQ(s.color(93), QColor(241, 218, 159, 255));  // entry 98
    // Role 0 lies below the first run, so it gives the same colour under skin 5 and skin 0.
    EXPECT_EQ(s.color(0), QColor(129, 129, 129, 255));
    s.setSkin(0);
    EXPECT_EQ(s.color(0), QColor(129, 129, 129, 255));
}

TEST(SkinInfo, EveryColourOfTheTables)
{
    SkinGuard g;
    CSkinInfo& s = CSkinInfo::instance();
    // Each row sets a skin and reads one role: skin 4 with role 33 is cell 37. QColor() stands for
    // an invalid colour, which is a real table entry here. The rows with roles 8 and 105 touch the
    // cells just outside the runs, where skin 3 must not shift anything.
    const struct {
        int skin;
        unsigned role;
        QColor colour;
    } cases[] = {
        {0, 9, {255, 230, 64, 255}},
        {0, 21, {255, 205, 40, 255}},
        {0, 33, QColor()},
        {0, 45, {255, 0, 182, 76}},
        {0, 57, {255, 0, 45, 102}},
        {0, 69, QColor()},
        {0, 81, {255, 209, 44, 255}},
        {0, 93, {241, 154, 180, 255}},
        {1, 69, {227, 99, 186, 217}},
        {2, 9, {255, 214, 49, 217}},
        {3, 45, {240, 130, 97, 77}},
        {4, 33, {155, 203, 101, 255}},
        {6, 45, {191, 166, 255, 77}},
        {7, 9, QColor("#f1ec63")},
        {7, 57, {0, 166, 81, 115}},
        {7, 69, QColor()},
        {8, 93, QColor("#deb3ff")},
        {9, 45, {80, 87, 89, 128}},
        {10, 45, {255, 41, 138, 99}},
        {11, 93, QColor("#e6a499")},
        {11, 69, QColor()},
        {3, 105, {0, 0, 0, 7}},
        {3, 111, {169, 192, 205, 128}},
        {3, 121, {74, 74, 74, 255}},
        {3, 122, {129, 129, 129, 255}},
        {3, 8, {2, 2, 2, 32}},
        {3, 5, {57, 57, 57, 87}},
    };
    for (const auto& c : cases) {
        s.setSkin(c.skin);
        EXPECT_EQ(s.color(c.role), c.colour) << "skin " << c.skin << " role " << c.role;
    }
}

TEST(SkinInfo, DamagedIndexGivesClassic)
{
    SkinGuard g;
    CSkinInfo& s = CSkinInfo::instance();
    // 12 is the first index past the last skin. Added unchecked it would turn role 9 into cell 21,
    // which is role 21's Classic colour, and -1 would give cell 8; both differ from the colour
    // expected here.
    for (int bad : {12, 99, -1, -7}) {
        s.setSkin(bad);
        EXPECT_EQ(s.color(9), QColor(255, 230, 64, 255)) << bad;
        EXPECT_FALSE(s.color(33).isValid()) << bad;
        // The reference picture is taken under a valid skin 0, then the bad index is set again, so
        // the comparison is between two separate settings.
        s.setSkin(0);
        const QImage base = s.pixmap(0).toImage();
        s.setSkin(bad);
        EXPECT_EQ(s.pixmap(0).toImage(), base) << bad;
    }
}

TEST(SkinInfo, PicturesPerSkin)
{
    SkinGuard g;
    CSkinInfo& s = CSkinInfo::instance();
    // Pictures come in two runs of twelve, 0 to 11 and 12 to 23.
    for (int k = 0; k < 24; ++k) {
        EXPECT_FALSE(s.pixmap(k).isNull()) << k;
        EXPECT_EQ(s.pixmap(k).size(), QSize(16, 16)) << k;
    }
    // As with colours, the first picture of a run follows the skin: 0 becomes 3 and 12 becomes 15.
    s.setSkin(3);
    EXPECT_EQ(s.pixmap(0).toImage(), s.pixmap(3).toImage());
    EXPECT_EQ(s.pixmap(12).toImage(), s.pixmap(15).toImage());
    // Without this the equalities above would also hold if every picture were the same.
    EXPECT_NE(s.pixmap(0).toImage(), s.pixmap(4).toImage());
}

TEST(SkinInfo, NamesAndSignal)
{
    EXPECT_EQ(CSkinInfo::skinName(0), "Classic");
    EXPECT_EQ(CSkinInfo::skinName(10), "Candies & Bubblegum");
    EXPECT_EQ(CSkinInfo::skinName(11), "Sand & Bricks");
    // An index past the last skin gives an empty name, so callers can ask without checking the
    // range first.
    EXPECT_TRUE(CSkinInfo::skinName(12).isEmpty());
    EXPECT_TRUE(CSkinInfo::skinName(1000).isEmpty());
    SkinGuard g;
    QSignalSpy spy(&CSkinInfo::instance(), &CSkinInfo::skinUpdated);
    // The signal comes with each call, even when the skin stays the same; two settings of skin 0
    // count as two.
    CSkinInfo::instance().setSkin(0);
    CSkinInfo::instance().setSkin(0);
    EXPECT_EQ(spy.count(), 2);
}

TEST(SkinInfo, PaletteAndMenuStyle)
{
    EXPECT_EQ(CSkinInfo::instance().palette().color(QPalette::Inactive, QPalette::Base), QColor(Qt::white));
    const QString& sheet = CSkinInfo::menuStyleSheet();
    EXPECT_TRUE(sheet.startsWith("\tQMenu {\t\tfont-family: Arial;\t\tcolor: #707070;"));
    EXPECT_TRUE(sheet.endsWith("image: url(:/Shared/PopupMenu/checked.png);\t}"));
    EXPECT_FALSE(sheet.contains('\n'));
    QMenu menu;
    setupMenuStyle(&menu);
    EXPECT_TRUE(menu.testAttribute(Qt::WA_TranslucentBackground));
    EXPECT_TRUE(menu.windowFlags() & Qt::FramelessWindowHint);
    EXPECT_EQ(menu.styleSheet(), sheet);
    // A picture missing from the resources gives a null pixmap and no error, so it has to be asked
    // for explicitly.
    EXPECT_FALSE(QPixmap(":/Shared/PopupMenu/border_image.png").isNull());
}

// The swatches a reviewer looks at: per skin its eight skinned roles (a crossed box for
// "no outline") and its download and upload pictures.
TEST(SkinInfo, SwatchPicture)
{
    SkinGuard g;
    CSkinInfo& s = CSkinInfo::instance();
    // The image is 170 + 8 * 34 + 60 = 502 wide and 24 + 12 * 30 = 384 high; the last 60 columns
    // hold the two 16-pixel pictures, at offsets 6 and 30.
    const int rowH = 30, nameW = 170, sw = 34;
    QImage img(nameW + 8 * sw + 60, 24 + 12 * rowH, QImage::Format_ARGB32);
    img.fill(Qt::white);
    QPainter p(&img);
    p.setFont(QFont("Liberation Sans", 9));
    p.setPen(QColor(74, 74, 74));
    for (int r = 0; r < 8; ++r)
        p.drawText(QRect(nameW + r * sw, 2, sw, 20), Qt::AlignCenter, QString::number(skinned[r]));
    for (int k = 0; k < 12; ++k) {
        s.setSkin(k);
        const int y = 24 + k * rowH;
        p.setPen(QColor(74, 74, 74));
        p.drawText(QRect(6, y, nameW - 8, rowH), Qt::AlignVCenter, QString("%1 %2").arg(k).arg(CSkinInfo::skinName(k)));
        for (int r = 0; r < 8; ++r) {
            const QRect box(nameW + r * sw + 3, y + 3, sw - 6, rowH - 6);
            const QColor c = s.color(skinned[r]);
            // A checker under each swatch makes alpha visible.
            for (int cy = 0; cy < box.height(); cy += 6)
                for (int cx = 0; cx < box.width(); cx += 6)
                    p.fillRect(QRect(box.x() + cx, box.y() + cy, 6, 6).intersected(box),
                               ((cx + cy) / 6) % 2 ? QColor(220, 220, 220) : Qt::white);
            // A colour with alpha mixes with the checker. Role 81, column 6, therefore has to be
            // opaque in each skin for the pixel test at the end of the row to match.
            if (c.isValid()) {
                p.fillRect(box, c);
            } else {
                p.setPen(QColor(200, 0, 0));
                p.drawLine(box.topLeft(), box.bottomRight());
                p.drawLine(box.topRight(), box.bottomLeft());
            }
            p.setPen(QColor(180, 180, 180));
            p.drawRect(box);
        }
        p.drawPixmap(nameW + 8 * sw + 6, y + 7, s.pixmap(0));
        p.drawPixmap(nameW + 8 * sw + 30, y + 7, s.pixmap(12));
        // The swatch shows the table's colour.
        EXPECT_EQ(s.color(81).rgb(), img.pixelColor(nameW + 6 * sw + sw / 2, y + rowH / 2).rgb()) << k;
    }
    // Painting ends before the image is handed on to be saved.
    p.end();
    const QString path = zvgui_test::savePicture(img, "skins.png");
    EXPECT_TRUE(QFile::exists(path));
}

}  // namespace
