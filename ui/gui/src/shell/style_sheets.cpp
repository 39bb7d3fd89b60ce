#include "style_sheets.h"

#include <QFile>
#include <QHash>
#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcStyles, "zorvane.styles")

QString appStyleSheet(const char* name)
{
    // Read once: widgets of the same kind set the same sheet many times.
    static QHash<QByteArray, QString> cache;
    const QByteArray key(name);
    if (const auto it = cache.constFind(key); it != cache.constEnd())
        return *it;
    QFile f(QStringLiteral(":/Styles/") + QLatin1String(name) + QStringLiteral(".qss"));
    QString sheet;
    if (f.open(QIODevice::ReadOnly))
        sheet = QString::fromUtf8(f.readAll());
    else
        qCWarning(lcStyles) << "no style sheet" << name;
    cache.insert(key, sheet);
    return sheet;
}
