// The main frame at the desktop's scale: this binary runs itself once at scale 1 and once at
// scale 2 (QT_SCALE_FACTOR), each run saving the frame's picture; at 2 the frame has twice
// the pixels and is drawn anew (text and @2x pictures), not the 1x picture doubled.
#include "main_frame.h"
#include "settings_port.h"

#include <shell/root_gui_manager.h>
#include <shell/testing/gui_test.h>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QWindow>

#include <cmath>

namespace {

// Sum of squared differences of neighbouring grey values: blur spreads an edge and lowers it.
double sharpness(const QImage& src)
{
    const QImage g = src.convertToFormat(QImage::Format_Grayscale8);
    double e = 0;
    for (int y = 0; y + 1 < g.height(); ++y) {
        const uchar* r = g.constScanLine(y);
        const uchar* n = g.constScanLine(y + 1);
        for (int x = 0; x + 1 < g.width(); ++x) {
            const double dx = double(r[x + 1]) - r[x], dy = double(n[x]) - r[x];
            e += dx * dx + dy * dy;
        }
    }
    return e;
}

// factor: QT_SCALE_FACTOR's value; xftDpi: the desktop's Xft.dpi, or empty.
QImage runAt(const QString& factor, const QString& dir, const QString& xftDpi = QString())
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove("QT_SCALE_FACTOR");
    if (!factor.isEmpty())
        env.insert("QT_SCALE_FACTOR", factor);
    if (!xftDpi.isEmpty())
        env.insert("ZV_TEST_XFT_DPI", xftDpi);
    env.insert("ZV_SCALE_PICTURE", dir + "/frame.png");
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::ForwardedChannels);
    p.start(QCoreApplication::applicationFilePath(), {"--gtest_filter=ScreenScale.FramePicture"});
    if (!p.waitForFinished(90000) || p.exitCode() != 0)
        return QImage();
    return QImage(dir + "/frame.png");
}

// Run only as the child of the test below.
TEST(ScreenScale, FramePicture)
{
    const QString out = QString::fromLocal8Bit(qgetenv("ZV_SCALE_PICTURE"));
    if (out.isEmpty())
        GTEST_SKIP() << "runs as the child of FrameAtScaleTwoIsSharp";
    QTemporaryDir home;
    qputenv("XDG_CONFIG_HOME", home.filePath("config").toLocal8Bit());
    qputenv("ZORVANE_ROOT", home.filePath("root").toLocal8Bit());
    CRootGUIManager::setBackend(std::make_unique<CProgramBackend>());
    auto* frame = new MainFrame();
    frame->resize(770, 530);
    frame->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(frame));
    ASSERT_TRUE(zvgui_test::waitFor([&] { return !frame->isStartupAnimationRunning(); }, 20000));
    QTest::qWait(200);
    ASSERT_TRUE(frame->grab().toImage().save(out, "PNG"));
}

TEST(ScreenScale, FrameAtScaleTwoIsSharp)
{
    if (!qgetenv("ZV_SCALE_PICTURE").isEmpty())
        GTEST_SKIP();
    QTemporaryDir d1, d2;
    const QImage one = runAt("1", d1.path());
    const QImage two = runAt("2", d2.path());
    ASSERT_FALSE(one.isNull());
    ASSERT_FALSE(two.isNull());
    zvgui_test::savePicture(one, "main_frame_scale1.png");
    zvgui_test::savePicture(two, "main_frame_scale2.png");
    ASSERT_EQ(two.size(), one.size() * 2);

    const QImage smooth = one.scaled(two.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    const QImage doubled =
        one.scaled(two.size(), Qt::IgnoreAspectRatio, Qt::FastTransformation).convertToFormat(two.format());
    // Sharper than the 1x picture scaled up, and not the 1x pixels repeated.
    EXPECT_GT(sharpness(two), 1.2 * sharpness(smooth));
    int differ = 0;
    for (int y = 0; y < two.height(); ++y)
        for (int x = 0; x < two.width(); ++x)
            differ += two.pixel(x, y) != doubled.pixel(x, y);
    EXPECT_GT(differ, two.width() * two.height() / 50);

    // A corner of both for a reviewer: the 1x doubled on the left, the 2x on the right.
    const QRect corner(0, 0, 300, 160);
    QImage side(corner.width() * 4, corner.height() * 2, QImage::Format_ARGB32);
    QPainter p(&side);
    p.drawImage(0, 0, doubled.copy(QRect(corner.topLeft() * 2, corner.size() * 2)));
    p.drawImage(corner.width() * 2, 0, two.copy(QRect(corner.topLeft() * 2, corner.size() * 2)));
    p.end();
    zvgui_test::savePicture(side, "main_frame_scale_compare.png");
}

TEST(ScreenScale, TheDesktopsDpiSetsAWholeFactor)
{
    if (!qgetenv("ZV_SCALE_PICTURE").isEmpty())
        GTEST_SKIP();
    QTemporaryDir d1, d2, d3;
    const QImage one = runAt("", d1.path());
    ASSERT_FALSE(one.isNull());
    // 192 dpi is scale 2; 120 (1.25) rounds to 1.
    const QImage at192 = runAt("", d2.path(), "192");
    const QImage at120 = runAt("", d3.path(), "120");
    EXPECT_EQ(at192.size(), one.size() * 2);
    EXPECT_EQ(at120.size(), one.size());
}

TEST(ScreenScale, EveryPictureHasItsTwiceSizeForm)
{
    for (const char* f :
         {":/AboutDialog/fb.png", ":/AboutDialog/icon.png", ":/Shared/Main16x16.png", ":/GraphTab/pause_button.png"}) {
        const QString path = QString::fromLatin1(f);
        const QImage a(path);
        const QImage b(path.left(path.size() - 4) + "@2x.png");
        ASSERT_FALSE(a.isNull()) << f;
        ASSERT_FALSE(b.isNull()) << f;
        EXPECT_EQ(b.size(), a.size() * 2) << f;
    }
    // A style sheet's border image keeps its 1x form, which its slice widths fit.
    for (const char* f : {":/ZVPushButton/border.png", ":/MainTabBar/tab_border.png"}) {
        const QString path = QString::fromLatin1(f);
        EXPECT_TRUE(QFile::exists(path)) << f;
        EXPECT_FALSE(QFile::exists(path.left(path.size() - 4) + "@2x.png")) << f;
    }
}

}  // namespace
