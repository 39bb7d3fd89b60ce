// The alert marks' grouping on a table of anchor positions, and the sub-pixel shift of the
// program picture on a first-activity mark.
#include "../alert_marks.h"

#include <gtest/gtest.h>

#include <QPixmap>

#include <string>
#include <vector>

namespace {

// Writes the marks as text, such as "[0,1] [2]", so that one comparison checks the grouping, the
// order of the marks and the order of the alerts in each. No marks give an empty string.
std::string groups(const std::vector<AlertMark>& marks)
{
    std::string out;
    for (const AlertMark& m : marks) {
        out += out.empty() ? "[" : " [";
        for (int i = 0; i < m.alerts.size(); ++i)
            out += (i ? "," : "") + std::to_string(m.alerts[i]);
        out += "]";
    }
    return out;
}

}  // namespace

// An alert joins while it is at most 51 px from the mark's first alert, not from its neighbour.
// With 300, 340 and 380 the last is 40 px from the second but 80 from the first, so it starts a
// new mark.
TEST(AlertMarks, CloseAlertsShareAMarkMeasuredFromItsFirstAlert)
{
    constexpr double left = 24;  // the plot's left edge
    struct Case {
        const char* what;
        std::vector<double> xs;
        const char* marks;
    } cases[] = {
        {"none", {}, ""},
        {"one", {300}, "[0]"},
        {"51 px apart: one mark of two", {300, 351}, "[0,1]"},
        {"52 px apart: two marks", {300, 352}, "[0] [1]"},
        {"51 px apart off whole pixels", {300.25, 351.25}, "[0,1]"},
        {"just over 51 px", {300.25, 351.5}, "[0] [1]"},
        {"x, x + 40, x + 80: no chaining", {300, 340, 380}, "[0,1] [2]"},
        {"three within 51 px", {300, 320, 351}, "[0,1,2]"},
        {"the one not joined starts the next mark", {300, 340, 380, 420, 431}, "[0,1] [2,3,4]"},
        {"at the same x", {500, 500}, "[0,1]"},
        {"left of the plot: no mark, and it takes none", {23.5, 40, 60}, "[1,2]"},
        {"on the plot's left edge", {24, 70}, "[0,1]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<QPointF> anchors;
        for (double x : c.xs)
            anchors.emplace_back(x, 200);
        const std::vector<AlertMark> marks = groupAlertMarks(anchors, left);
        EXPECT_EQ(groups(marks), c.marks);
        // A mark stands at its first alert, not at the middle of its group: 300 and 351 give a
        // mark at 300.
        for (const AlertMark& m : marks)
            EXPECT_EQ(m.anchor, anchors[std::size_t(m.alerts.first())]);
    }
}

TEST(AlertMarks, TheRectanglesStandOnTheAnchor)
{
    const QPointF a(100.5, 200);
    const QRectF r = alertMarkRect(a);
    EXPECT_EQ(r, QRectF(76, 139, 51, 65));
    // Its bottom 4 px below the anchor; its edges 24.5 and 26.5 px to the sides.
    EXPECT_DOUBLE_EQ(r.top() + r.height() - a.y(), 4);
    EXPECT_DOUBLE_EQ(a.x() - r.left(), 24.5);
    EXPECT_DOUBLE_EQ(r.left() + r.width() - a.x(), 26.5);
    // Unlike the mark's own rectangle, this one keeps the half pixel and is centred on the anchor:
    // 96 + 4.5 = 100.5 and 195.5 + 4.5 = 200.
    EXPECT_EQ(alertOpenPointRect(a), QRectF(96, 195.5, 9, 9));
    // The number, figure and unit boxes all start 10 px inside the mark and end at its bottom
    // edge: 168 + 36, 164 + 40 and 177 + 27 are each 204.
    EXPECT_EQ(alertNumberRect(r), QRectF(86, 168, 23, 36));
    EXPECT_EQ(alertFigureRect(r), QRectF(86, 164, 32, 40));
    EXPECT_EQ(alertUnitRect(r), QRectF(86, 177, 32, 27));
}

// The picture grows by one column, and each pixel leaves the fraction f of itself to its right
// neighbour. At 0.25 a red of 200 splits into 150 and 50, and the alpha of 255 into 191 and 63,
// both truncated.
TEST(AlertMarks, ThePictureShiftsByAFractionOfAPixel)
{
    QImage src(2, 1, QImage::Format_ARGB32);
    src.setPixel(0, 0, qRgba(200, 100, 0, 255));
    src.setPixel(1, 0, qRgba(0, 0, 0, 0));
    struct Case {
        double f;
        QRgb expect[3];
    } cases[] = {
        {0, {qRgba(200, 100, 0, 255), qRgba(0, 0, 0, 0), qRgba(0, 0, 0, 0)}},
        {0.25, {qRgba(150, 75, 0, 191), qRgba(50, 25, 0, 63), qRgba(0, 0, 0, 0)}},
        {1, {qRgba(0, 0, 0, 0), qRgba(200, 100, 0, 255), qRgba(0, 0, 0, 0)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.f);
        const QImage out = shiftPictureRight(QPixmap::fromImage(src), c.f);
        // The loop below reads a third column, so a wrong size has to end the test here.
        ASSERT_EQ(out.size(), QSize(3, 1));
        for (int x = 0; x < 3; ++x) {
            const QRgb got = out.pixel(x, 0);
            EXPECT_EQ(got, c.expect[x]) << "x=" << x << " got " << std::hex << got;
        }
    }
}
