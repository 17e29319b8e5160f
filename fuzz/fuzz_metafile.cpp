// libFuzzer entry for the metafile renderers: every input goes to both, so
// each format's reader also meets the other's files.
#include "images/Metafile.h"

#include <QGuiApplication>
#include <QImage>

#include <cstddef>
#include <cstdint>
#include <memory>

namespace {
void quiet(QtMsgType, const QMessageLogContext&, const QString&) {}
} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    // Text drawing needs fonts, and fonts need a GUI application.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qInstallMessageHandler(quiet);
    static std::unique_ptr<QGuiApplication> app = std::make_unique<QGuiApplication>(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArrayView bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    // As a show on a 1080p screen asks: a picture larger than the screen is
    // drawn fitted to it. (At its own size a few bytes may ask for a canvas
    // of gigabytes, which is allowed and only slow.)
    const MetafileDrawSize fitted = [](QSize own) {
        return own.scaled(own.boundedTo(QSize(1920, 1080)), Qt::KeepAspectRatio);
    };
    QImage image;
    renderWmf(bytes, image, nullptr, fitted);
    QImage other;
    renderEmf(bytes, other, nullptr, fitted);
    return 0;
}
