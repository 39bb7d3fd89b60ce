// Build step: renders the SVG sources of one resource set to PNG at the sizes its
// manifest names and writes the Qt resource file that rcc compiles, with the bundled
// files (fonts, flags, translations) listed under their resource names.
//
//   zv_render_images --manifest images.txt --src <svg dir> --out <dir> --qrc <file>
//                    [--file <alias>=<path>]... [--dir <prefix>=<folder>]...
//
// A manifest line: <resource path> <svg file> <width> <height>; '#' starts a comment.
// A resource path ending in ".ico" is written as an icon file, any other as PNG.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QSet>
#include <QSvgRenderer>
#include <QTextStream>

#include <cstdio>
#include <map>

namespace {

int fail(const QString& what)
{
    std::fprintf(stderr, "zv_render_images: %s\n", qPrintable(what));
    return 1;
}

QString xmlEscape(QString s)
{
    return s.replace('&', "&amp;").replace('<', "&lt;").replace('>', "&gt;").replace('"', "&quot;");
}

}  // namespace

int main(int argc, char** argv)
{
    // Text in the sources needs fonts, and fonts need a GUI application; no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);

    QString manifest, srcDir, outDir, qrcPath;
    QSet<QString> oneX;                // resources rendered at 1x only
    std::map<QString, QString> files;  // resource name -> file on disk
    const QStringList args = app.arguments();
    for (int i = 1; i + 1 < args.size(); i += 2) {
        const QString& key = args[i];
        const QString& val = args[i + 1];
        const int eq = val.indexOf('=');
        if (key == "--manifest")
            manifest = val;
        else if (key == "--src")
            srcDir = val;
        else if (key == "--out")
            outDir = val;
        else if (key == "--qrc")
            qrcPath = val;
        else if (key == "--file" && eq > 0)
            files[val.left(eq)] = QFileInfo(val.mid(eq + 1)).absoluteFilePath();
        else if (key == "--one-x")
            oneX.insert(val);
        else if (key == "--dir" && eq > 0) {
            const QString prefix = val.left(eq);
            QDir dir(val.mid(eq + 1));
            if (!dir.exists())
                return fail("no folder " + dir.path());
            for (const QFileInfo& fi : dir.entryInfoList(QDir::Files, QDir::Name))
                files[prefix + "/" + fi.fileName()] = fi.absoluteFilePath();
        } else
            return fail("unknown argument " + key);
    }
    if (qrcPath.isEmpty() || outDir.isEmpty())
        return fail("--out and --qrc are required");

    if (!manifest.isEmpty()) {
        QFile mf(manifest);
        if (!mf.open(QIODevice::ReadOnly | QIODevice::Text))
            return fail("cannot read " + manifest);
        QTextStream in(&mf);
        int lineNo = 0;
        while (!in.atEnd()) {
            ++lineNo;
            QString line = in.readLine();
            const int hash = line.indexOf('#');
            if (hash >= 0)
                line.truncate(hash);
            const QStringList f = line.simplified().split(' ', Qt::SkipEmptyParts);
            if (f.isEmpty())
                continue;
            bool okW = false, okH = false;
            const int w = f.size() == 4 ? f[2].toInt(&okW) : 0;
            const int h = f.size() == 4 ? f[3].toInt(&okH) : 0;
            if (!okW || !okH || w <= 0 || h <= 0 || w > 4096 || h > 4096)
                return fail(QString("%1:%2: expected <resource> <svg> <width> <height>").arg(manifest).arg(lineNo));
            const QString svg = QDir(srcDir).filePath(f[1]);
            QSvgRenderer renderer(svg);
            if (!renderer.isValid())
                return fail("cannot render " + svg);
            const auto render = [&renderer](int rw, int rh) {
                QImage img(rw, rh, QImage::Format_ARGB32_Premultiplied);
                img.fill(Qt::transparent);
                QPainter p(&img);
                p.setRenderHint(QPainter::Antialiasing);
                p.setRenderHint(QPainter::SmoothPixmapTransform);
                renderer.render(&p, QRectF(0, 0, rw, rh));
                return img;
            };
            const QString out = QDir(outDir).filePath(f[0]);
            QDir().mkpath(QFileInfo(out).path());
            // ".ico" for the few places that open the icon file itself; PNG otherwise.
            const bool ico = out.endsWith(".ico", Qt::CaseInsensitive);
            if (!render(w, h).save(out, ico ? "ICO" : "PNG"))
                return fail("cannot write " + out);
            files[f[0]] = QFileInfo(out).absoluteFilePath();
            if (!f[0].endsWith(".png") || oneX.contains(f[0]))
                continue;
            // The same source drawn at twice the size, as "name@2x.png", which Qt takes on a
            // screen at scale 2 instead of doubling the pixels of the 1x picture.
            const QString res2 = f[0].left(f[0].size() - 4) + "@2x.png";
            const QString out2 = QDir(outDir).filePath(res2);
            if (!render(2 * w, 2 * h).save(out2, "PNG"))
                return fail("cannot write " + out2);
            files[res2] = QFileInfo(out2).absoluteFilePath();
        }
    }

    QString qrc = "<!DOCTYPE RCC><RCC version=\"1.0\">\n<qresource prefix=\"/\">\n";
    for (const auto& [alias, path] : files)
        qrc += QString("  <file alias=\"%1\">%2</file>\n").arg(xmlEscape(alias), xmlEscape(path));
    qrc += "</qresource>\n</RCC>\n";
    QFile q(qrcPath);
    if (!q.open(QIODevice::WriteOnly | QIODevice::Truncate) || q.write(qrc.toUtf8()) < 0)
        return fail("cannot write " + qrcPath);
    return 0;
}
