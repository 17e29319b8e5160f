// Feeds arbitrary bytes to the list-file reader through a real file, saves
// what it read and reads that again: the entries must survive the trip.
#include "settings/ListFile.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static int argc = 1;
    static char arg0[] = "fuzz_listfile";
    static char* argv[] = {arg0, nullptr};
    static QCoreApplication app(argc, argv);
    static QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("ImgSlst1.lst"));
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return 0;
        file.write(reinterpret_cast<const char*>(data), qint64(size));
    }
    const ListFile list = loadListFile(path);
    const QString copy = dir.filePath(QStringLiteral("copy.lst"));
    if (!saveListFile(copy, list))
        return 0;
    if (loadListFile(copy).entries != list.entries)
        std::abort();
    return 0;
}
