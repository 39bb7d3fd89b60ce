/*
 * Builds the protobuf values and user actions that the bubble tests share. Text passes through
 * utf16() into application records and addresses through v4(), while window() supplies a bubble's
 * parent, click() drives it with a real pointer position and picture() saves its look. The helpers
 * keep no state between calls.
 */
#include "info_fixture.h"

#include <QHostAddress>
#include <QCursor>
#include <QPainter>
#include <QTest>
#include <QtEndian>

namespace pd = zorvane::libpkt::data;

namespace info_test {

// Low byte first: u"A" becomes the bytes 41 00, with no terminator or byte order mark.
std::string utf16(const std::u16string& text)
{
    std::string out;
    for (char16_t c : text) {
        out.push_back(char(c & 0xFF));
        out.push_back(char(c >> 8));
    }
    return out;
}

pd::application_t app(std::uint32_t id, const std::u16string& name, const std::u16string& path)
{
    pd::application_t a;
    a.set_id(id);
    a.set_description(utf16(name));
    if (!path.empty()) {
        a.set_path(utf16(path));
        // Without a slash rfind() gives npos, and npos + 1 wraps to 0, so the whole path becomes
        // the file name.
        a.set_filename(utf16(path.substr(path.rfind(u'/') + 1)));
    }
    return a;
}

pd::ip_addr_t v4(const char* text)
{
    pd::ip_addr_t a;
    a.set_family(pd::ip_addr_t::ipv4_k);
    a.set_ipv4(qToBigEndian(QHostAddress(QString::fromLatin1(text)).toIPv4Address()));
    return a;
}

std::unique_ptr<QWidget> window(int w, int h)
{
    auto win = std::make_unique<QWidget>();
    win->setObjectName(QStringLiteral("testWindow"));
    win->setStyleSheet(QStringLiteral("#testWindow { background: #dfe4e8; }"));
    win->resize(w, h);
    win->show();
    zvgui_test::waitFor([&] { return win->isVisible(); });
    return win;
}

void click(QWidget* w, QPoint at, bool pressOnly)
{
    if (at == QPoint(-1, -1))
        at = w->rect().center();
    const QPoint global = w->mapToGlobal(at);
    QCursor::setPos(global);
    // The result is not checked: after a timeout the click is still sent.
    zvgui_test::waitFor([&] { return QCursor::pos() == global; }, 2000);
    if (pressOnly)
        QTest::mousePress(w, Qt::LeftButton, {}, at);
    else
        QTest::mouseClick(w, Qt::LeftButton, {}, at);
}

QString picture(QWidget* popup, const QString& name)
{
    QWidget* parent = popup->parentWidget();
    QImage img;
    if (parent) {
        // The parent's patch under the bubble, the bubble's translucent frame over it.
        const QRect r = popup->geometry().adjusted(-20, -20, 20, 20).intersected(parent->rect());
        img = parent->grab(r).toImage();
    } else {
        img = popup->grab().toImage();
    }
    return zvgui_test::savePicture(img, name);
}

}  // namespace info_test
