#pragma once
// Helpers of the desktop program's widget tests.
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QString>
#include <QTemporaryDir>
#include <QTest>

#include <cstdlib>
#include <ctime>
#include <functional>
#include <string>

namespace zvgui_test {

// TZ set for a test's scope (null: unset), the old value put back at its end.
class TimeZone {
public:
    explicit TimeZone(const char* tz)
    {
        const char* old = std::getenv("TZ");
        had_ = old != nullptr;
        if (had_)
            saved_ = old;
        set(tz);
    }
    ~TimeZone() { set(had_ ? saved_.c_str() : nullptr); }
    TimeZone(const TimeZone&) = delete;
    TimeZone& operator=(const TimeZone&) = delete;

    static void set(const char* tz)
    {
        if (tz)
            ::setenv("TZ", tz, 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }

private:
    bool had_ = false;
    std::string saved_;
};

// Folder where tests save the pictures a reviewer looks at (created on demand).
inline QString pictureDir()
{
    const QString dir = QString::fromUtf8(qgetenv("ZV_GUI_PICTURES").isEmpty() ? QByteArray(ZV_GUI_PICTURE_DIR)
                                                                               : qgetenv("ZV_GUI_PICTURES"));
    QDir().mkpath(dir);
    return dir;
}

inline QString savePicture(const QImage& img, const QString& name)
{
    const QString path = QDir(pictureDir()).filePath(name);
    img.save(path, "PNG");
    return path;
}

// A folder for the whole test process, removed at its exit: the worlds that hold a frame
// for every test are never destroyed (the root manager is process-wide), so a folder of
// their own stayed behind in the temporary folder after each run.
inline QTemporaryDir& processHome()
{
    static QTemporaryDir home;
    return home;
}

// Runs the event loop until `done` holds or `ms` have passed; true if it held.
inline bool waitFor(const std::function<bool()>& done, int ms = 5000)
{
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > ms)
            return false;
        QTest::qWait(10);
    }
    return true;
}

}  // namespace zvgui_test
