// CWidget: its style sheet's background is painted, and its visibility signals come
// in the order shown/hidden.
#include <shell/cwidget.h>
#include <shell/frame_helpers.h>
#include <shell/testing/gui_test.h>

#include <gtest/gtest.h>

#include <QApplication>
#include <QSignalSpy>
#include <QTest>

namespace {

// A QWidget subclass of its own class (a meta-object), without the paint step.
class PlainWidget : public QWidget {
    Q_OBJECT
public:
    using QWidget::QWidget;
};

TEST(CWidget, PaintsStyleSheetBackgroundOverWholeArea)
{
    // As children, as the forms use them: a window would get its background anyway.
    QWidget parent;
    parent.setStyleSheet("QWidget#panel { background-color: rgb(10, 200, 30); }");
    parent.resize(100, 30);
    CWidget* w = new CWidget(&parent);
    w->setObjectName("panel");
    w->setGeometry(0, 0, 40, 30);
    // A bare subclass ignores the rule: the difference this class exists for.
    PlainWidget* plain = new PlainWidget(&parent);
    plain->setObjectName("panel");
    plain->setGeometry(50, 0, 40, 30);
    const QImage img = parent.grab().toImage();
    for (const QPoint p : {QPoint(0, 0), QPoint(39, 29), QPoint(20, 15)})
        EXPECT_EQ(img.pixelColor(p), QColor(10, 200, 30)) << p.x() << "," << p.y();
    EXPECT_NE(img.pixelColor(70, 15), QColor(10, 200, 30));
}

TEST(CWidget, ShowAndHideSignalOrder)
{
    CWidget w;
    QStringList order;
    QObject::connect(&w, &CWidget::shown, [&](bool v) { order << QString("shown(%1)").arg(v); });
    QObject::connect(&w, &CWidget::hidden, [&](bool v) { order << QString("hidden(%1)").arg(v); });
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    EXPECT_EQ(order, QStringList({"shown(1)", "hidden(0)"}));
    order.clear();
    w.hide();
    EXPECT_EQ(order, QStringList({"shown(0)", "hidden(1)"}));
}

TEST(FrameHelpers, NoTranslucentFrameOnX11)
{
    QWidget w;
    EXPECT_FALSE(isDwmCompositionEnabled());
    EXPECT_FALSE(setDwmFrameExtended(&w, true));
    EXPECT_FALSE(setDwmFrameExtended(&w, false));
}

}  // namespace

#include "cwidget_test.moc"
