// Every shell picture is in the resources at the size its manifest names; one sheet of
// them all for a reviewer, and the bundled flags, fonts and translations.
#include <shell/testing/gui_test.h>

#include <gtest/gtest.h>

#include <QFile>
#include <QPainter>
#include <QTextStream>

namespace {

// Compares the pictures compiled into the resources with a text manifest read from the source
// tree, so a picture that is missing, blank or of the wrong size fails. The same manifest drives a
// contact sheet, saved to a file for a person to look at. The badges, flags, fonts and translation
// files are checked by fixed paths instead.
struct entry_t {
    QString path;
    QSize size;
};

// Cuts each line at '#', collapses its blanks and splits it into four fields: the path, one that
// is not used here, width and height. "a/b.png x 16 11" becomes ":/a/b.png" at 16 by 11. Lines
// with another field count are skipped, and a file that cannot be opened gives an empty list.
QList<entry_t> manifest()
{
    QList<entry_t> l;
    QFile f(QStringLiteral(ZV_GUI_SOURCE_DIR "/resources/images/shell.txt"));
    if (!f.open(QIODevice::ReadOnly | QIODevice::Text))
        return l;
    QTextStream in(&f);
    while (!in.atEnd()) {
        const QString line = in.readLine().section('#', 0, 0).simplified();
        const QStringList p = line.split(' ', Qt::SkipEmptyParts);
        if (p.size() == 4)
            l.append({":/" + p[0], QSize(p[2].toInt(), p[3].toInt())});
    }
    return l;
}

TEST(ShellPictures, EveryPictureAtItsSize)
{
    const QList<entry_t> all = manifest();
    // An unreadable manifest gives an empty list, and the loop below would then pass without
    // checking a picture.
    ASSERT_GE(all.size(), 60);
    for (const entry_t& e : all) {
        const QImage img(e.path);
        ASSERT_FALSE(img.isNull()) << e.path.toStdString();
        EXPECT_EQ(img.size(), e.size) << e.path.toStdString();
        // Drawn, not blank.
        bool painted = false;
        // Both loops stop at the first pixel that is not fully transparent.
        for (int y = 0; y < img.height() && !painted; ++y)
            for (int x = 0; x < img.width() && !painted; ++x)
                painted = qAlpha(img.pixel(x, y)) > 0;
        EXPECT_TRUE(painted) << e.path.toStdString();
    }
}

TEST(ShellPictures, CountBadgeSitsInTheLowerRightCorner)
{
    // The badge fills rows and columns 5 to 15; the upper-left stays clear for the state picture.
    for (const char* n : {"1", "5", "9", "9+"}) {
        const QImage img(QString(":/Tray/%1.png").arg(n));
        EXPECT_EQ(qAlpha(img.pixel(2, 2)), 0) << n;
        EXPECT_EQ(qAlpha(img.pixel(10, 10)), 255) << n;
        // Column 4 is the last one before the badge begins, so this catches a badge shifted by a
        // single pixel.
        EXPECT_EQ(qAlpha(img.pixel(4, 10)), 0) << n;
    }
}

TEST(ShellPictures, SheetForReview)
{
    const QList<entry_t> all = manifest();
    // Each picture at its own size on a light tile with its name; large ones get their row.
    const int cellW = 150, cellH = 64, cols = 5;
    int small = 0;
    for (const entry_t& e : all)
        small += e.size.height() <= 48;
    // Rounds up, so a partly filled last row counts: 61 pictures give (61 + 4) / 5 = 13 rows.
    const int rows = (small + cols - 1) / cols;
    QImage sheet(cols * cellW, rows * cellH + 270, QImage::Format_ARGB32);
    sheet.fill(QColor(246, 246, 246));
    QPainter p(&sheet);
    p.setFont(QFont("Liberation Sans", 7));
    int i = 0;
    for (const entry_t& e : all) {
        if (e.size.height() > 48)
            continue;
        // `i` counts just the small pictures, so skipped large ones leave no gap. With i = 7 the
        // cell is column 2, row 1, at x = 300, y = 64.
        const QRect cell((i % cols) * cellW, (i / cols) * cellH, cellW, cellH);
        p.fillRect(cell.adjusted(2, 2, -2, -2), Qt::white);
        p.drawImage(cell.x() + 8, cell.y() + 6, QImage(e.path));
        p.setPen(QColor(74, 74, 74));
        // mid(2) drops the leading ":/".
        p.drawText(cell.adjusted(6, 40, -4, -2), Qt::AlignLeft | Qt::AlignTop, e.path.mid(2));
        ++i;
    }
    for (const entry_t& e : all)
        if (e.size.height() > 48) {
            p.drawImage(8, rows * cellH + 8, QImage(e.path));
            p.drawText(QRect(272, rows * cellH + 8, 400, 20), Qt::AlignLeft, e.path.mid(2));
        }
    // The tray state pictures with a count over them, as the tray composes them.
    int x = 272;
    for (const char* st : {"normal", "offline", "burning", "incognito", "snooze"}) {
        QImage composed(QString(":/Tray/%1.png").arg(st));
        QPainter cp(&composed);
        cp.drawImage(0, 0, QImage(":/Tray/7.png"));
        // The painter has to finish before its image is drawn elsewhere.
        cp.end();
        // Drawn twice: stretched to 32 by 32, and below that at its own size.
        p.drawImage(QRect(x, rows * cellH + 40, 32, 32), composed);
        p.drawImage(x, rows * cellH + 80, composed);
        x += 40;
    }
    p.end();
    // Checks merely that the file was written; how it looks is left to the viewer.
    EXPECT_TRUE(QFile::exists(zvgui_test::savePicture(sheet, "shell-pictures.png")));
}

TEST(ShellResources, FlagsFontsAndTranslations)
{
    for (const char* f :
         {":/GeoIP_Flags/us.png", ":/GeoIP_Flags/de.png", ":/GeoIP_Flags/cn.png", ":/GeoIP_Flags/default.png"}) {
        const QImage img(f);
        EXPECT_EQ(img.size(), QSize(16, 11)) << f;
    }
    for (const char* f : {":/Fonts/Oswald-Regular.ttf", ":/Fonts/Oswald-Bold.ttf", ":/Fonts/Oswald-Light.ttf",
                          ":/Fonts/OpenSans-CondLight.ttf", ":/Fonts/OpenSans-CondBold.ttf"})
        EXPECT_TRUE(QFile::exists(f)) << f;
    for (const char* code :
         {"en_US", "es_ES", "de_DE", "fr_FR", "it_IT", "ja_JP", "ko_KR", "pt_BR", "ru_RU", "zh_CN", "zh_TW"})
        EXPECT_TRUE(QFile::exists(QString(":/lang/%1.qm").arg(code))) << code;
}

}  // namespace
