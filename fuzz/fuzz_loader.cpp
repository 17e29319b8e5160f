// Feeds arbitrary bytes through every loading route: the first byte picks the
// file extension, and so the route; the rest is the file.
#include "images/Imgcont1.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>

namespace {
const char* const kExtensions[] = {".bmp", ".gif", ".png", ".jpg",  ".webp", ".ico",
                                   ".tif", ".wmf", ".emf", ".heic", ".xyz",  ".xpm"};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static int argc = 1;
    static char arg0[] = "fuzz_loader";
    static char* argv[] = {arg0, nullptr};
    static QCoreApplication app(argc, argv);
    static QTemporaryDir dir;
    static TImageLoader& loader = CreateImageLoader();
    if (size < 1)
        return 0;
    const QString path = dir.filePath(QStringLiteral("input") +
                                      QLatin1String(kExtensions[data[0] % std::size(kExtensions)]));
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return 0;
        file.write(reinterpret_cast<const char*>(data + 1), qint64(size - 1));
    }
    // As a show on a 1080p screen asks: a picture larger than the screen is
    // wanted fitted to it. (At their own size a few bytes may ask for a
    // picture of gigabytes, which is allowed and only slow.)
    const TImageLoader::WantedSize fitted = [](QSize own) {
        return own.scaled(own.boundedTo(QSize(1920, 1080)), Qt::KeepAspectRatio);
    };
    Bitmap bitmap;
    TImageFacts facts;
    loader.LoadImageFile(path, bitmap, facts, fitted);
    return 0;
}
