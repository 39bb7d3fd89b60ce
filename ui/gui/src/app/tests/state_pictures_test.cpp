// A picture for a hovered, pressed or selected state is drawn apart from its normal form,
// so the state shows; a sheet of the pairs for a reviewer.
#include <shell/testing/gui_test.h>

#include <gtest/gtest.h>

#include <QFile>
#include <QImage>
#include <QPainter>
#include <QRegularExpression>
#include <QTextStream>

namespace {

// Both are resource paths with the ":/" prefix, ready for QImage.
struct pair_t {
    QString normal, state;
};

// Pairs come from the image lists, not from a fixed table, so a newly listed state picture is
// tested without a change here. A state whose normal form is not listed is left out.
QList<pair_t> statePairs()
{
    QStringList paths;
    for (const char* m : {"app.txt", "shell.txt"}) {
        QFile f(QStringLiteral(ZV_GUI_SOURCE_DIR "/resources/images/") + QLatin1String(m));
        if (!f.open(QIODevice::ReadOnly | QIODevice::Text))
            continue;
        QTextStream in(&f);
        while (!in.atEnd()) {
            // Text after '#' is dropped and runs of blanks count as one; only a line of exactly
            // four fields gives a path, its first.
            const QStringList p = in.readLine().section('#', 0, 0).simplified().split(' ', Qt::SkipEmptyParts);
            if (p.size() == 4)
                paths.append(p[0]);
        }
    }
    // "x_hover.png", "x_over.png", "x_o.png", "x_pressed.png", "x_selected.png", "selected_x.png".
    static const QRegularExpression suffix(QStringLiteral("_(hover|over|o|pressed|selected)\\.png$"));
    QList<pair_t> l;
    for (const QString& p : paths) {
        QString base = p;
        base.replace(suffix, QStringLiteral(".png"));
        // Tried only when no suffix matched: "a/x_hover.png" has already become "a/x.png", while
        // "a/selected_x.png" becomes it here.
        if (base == p)
            base.replace(QStringLiteral("selected_"), QString());
        if (base != p && paths.contains(base))
            l.append({":/" + base, ":/" + p});
    }
    return l;
}

TEST(StatePictures, EachStateDiffersFromItsNormalForm)
{
    const QList<pair_t> pairs = statePairs();
    // Without this floor, unreadable lists would give no pairs and the loop would pass having
    // compared nothing.
    ASSERT_GE(pairs.size(), 8);
    const int cellW = 260, cellH = 44;
    QImage sheet(cellW * 2, cellH * pairs.size(), QImage::Format_ARGB32);
    sheet.fill(QColor(246, 246, 246));
    QPainter p(&sheet);
    p.setFont(QFont("Liberation Sans", 7));
    int row = 0;
    for (const pair_t& e : pairs) {
        // One common format for both, so that the comparison below is about pixels, not about how
        // each file stores them.
        const QImage a = QImage(e.normal).convertToFormat(QImage::Format_ARGB32);
        const QImage b = QImage(e.state).convertToFormat(QImage::Format_ARGB32);
        ASSERT_FALSE(a.isNull()) << e.normal.toStdString();
        ASSERT_FALSE(b.isNull()) << e.state.toStdString();
        EXPECT_NE(a, b) << e.state.toStdString() << " is drawn as " << e.normal.toStdString();
        const int y = row++ * cellH;
        // Twice the size, but held to 80x36: 16x16 is drawn as 32x32, while 60x30 is squeezed into
        // 80x36, not cropped.
        p.drawImage(QRect(4, y + 4, a.width() * 2, a.height() * 2).intersected(QRect(4, y + 4, 80, 36)), a);
        p.drawImage(QRect(90, y + 4, b.width() * 2, b.height() * 2).intersected(QRect(90, y + 4, 80, 36)), b);
        p.drawText(180, y + 20, e.state.mid(2));
    }
    p.end();
    EXPECT_TRUE(QFile::exists(zvgui_test::savePicture(sheet, "state-pictures.png")));
}

}  // namespace
