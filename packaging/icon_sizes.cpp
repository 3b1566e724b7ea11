// Writes the program's icon in the usual hicolor sizes, for the package:
//   chengyi_icon_sizes <icon.png> <hicolor folder> <size>...
// each as <hicolor folder>/<size>x<size>/apps/<icon file name>, scaled smoothly.
#include <QDir>
#include <QFileInfo>
#include <QImage>

#include <cstdio>

int main(int argc, char** argv) {
    // With fewer than four arguments no size was given; exit code 2 marks a wrong command line, 1
    // a file that cannot be read or written.
    if (argc < 4) {
        std::fprintf(stderr, "usage: chengyi_icon_sizes <icon.png> <hicolor folder> <size>...\n");
        return 2;
    }
    const QString source = QString::fromLocal8Bit(argv[1]);
    const QImage icon(source);
    if (icon.isNull()) {
        std::fprintf(stderr, "cannot read %s\n", argv[1]);
        return 1;
    }
    const QString name = QFileInfo(source).fileName();
    for (int i = 3; i < argc; ++i) {
        // toInt gives 0 for text that is not a whole number, so "48px" fails the check below as
        // zero and negative sizes do.
        const int size = QString::fromLatin1(argv[i]).toInt();
        if (size <= 0) {
            std::fprintf(stderr, "not a size: %s\n", argv[i]);
            return 2;
        }
        // Both %2 take the size: folder "hicolor" and size 48 give "hicolor/48x48/apps".
        const QString folder =
            QStringLiteral("%1/%2x%2/apps").arg(QString::fromLocal8Bit(argv[2])).arg(size);
        if (!QDir().mkpath(folder)) return 1;
        const QImage scaled =
            icon.scaled(size, size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        if (!scaled.save(folder + QLatin1Char('/') + name, "PNG")) {
            std::fprintf(stderr, "cannot write %s/%s\n", qPrintable(folder), qPrintable(name));
            return 1;
        }
    }
    return 0;
}
