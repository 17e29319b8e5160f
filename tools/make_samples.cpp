// vemra-samples FOLDER [WIDTHxHEIGHT]: writes one sample picture per supported
// format and variant into FOLDER, for the demo and for trying the loader.
// vemra-samples --photos N FOLDER [WIDTHxHEIGHT]: N JPEG photos instead, for
// the benchmarks.
// vemra-samples --hostile FOLDER: small files that ask decoders for gigabytes
// or minutes, for measuring the loader's limits.
#include "tools/HostileWriter.h"
#include "tools/SampleMaker.h"

#include <QDir>
#include <QGuiApplication>

#include <cstdio>

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM",
            qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QGuiApplication app(argc, argv);
    QStringList args = app.arguments();
    if (args.size() == 3 && args[1] == QLatin1String("--hostile")) {
        QString error;
        if (!QDir().mkpath(args[2]) || hostile::writeAll(args[2], &error).isEmpty() ||
            !error.isEmpty()) {
            std::fprintf(stderr, "vemra-samples: %s\n",
                         qPrintable(error.isEmpty() ? args[2] + " cannot be written" : error));
            return 1;
        }
        return 0;
    }
    int photos = 0;
    if (args.size() >= 3 && args[1] == QLatin1String("--photos")) {
        bool ok = false;
        photos = args[2].toInt(&ok);
        if (!ok || photos < 1 || photos > 999) {
            std::fprintf(stderr, "vemra-samples: --photos takes a count from 1 to 999\n");
            return 2;
        }
        args.remove(1, 2);
    }
    // An option is never a folder: "--help" prints the usage rather than
    // filling a folder of that name.
    if (args.size() < 2 || args.size() > 3 || args[1].startsWith(QLatin1Char('-'))) {
        std::fprintf(stderr, "usage: vemra-samples FOLDER [WIDTHxHEIGHT]\n"
                             "       vemra-samples --photos N FOLDER [WIDTHxHEIGHT]\n");
        return 2;
    }
    QSize size(640, 480);
    if (args.size() == 3) {
        const QStringList wh = args[2].split(QLatin1Char('x'));
        bool okW = false, okH = false;
        if (wh.size() == 2)
            size = QSize(wh[0].toInt(&okW), wh[1].toInt(&okH));
        if (!okW || !okH || size.width() < 16 || size.height() < 16 || size.width() > 8192 ||
            size.height() > 8192) {
            std::fprintf(stderr, "vemra-samples: size must be WIDTHxHEIGHT, 16 to 8192 each\n");
            return 2;
        }
    }
    if (!QDir().mkpath(args[1])) {
        std::fprintf(stderr, "vemra-samples: cannot create %s\n", qPrintable(args[1]));
        return 1;
    }
    QString error;
    QStringList written;
    if (photos > 0) {
        written = makePhotos(args[1], size, photos, &error);
    } else {
        written = makeSamples(args[1], size, &error);
        if (error.isEmpty())
            written += makeMusicSamples(args[1], &error);
    }
    if (!error.isEmpty()) {
        std::fprintf(stderr, "vemra-samples: %s\n", qPrintable(error));
        return 1;
    }
    std::printf("%lld sample files in %s\n", static_cast<long long>(written.size()),
                qPrintable(args[1]));
    return 0;
}
