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
    Bitmap bitmap;
    loader.LoadImageFile(path, bitmap);
    return 0;
}
