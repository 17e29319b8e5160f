#include "platform/TextEncoding.h"

#include "platform/ImageLimits.h"

#include <QStringDecoder>
#include <QStringEncoder>

#include <iconv.h>

#include <cerrno>
#include <memory>
#include <optional>

namespace {

const QByteArray kUtf8Bom("\xEF\xBB\xBF", 3);
const QByteArray kUtf16LEBom("\xFF\xFE", 2);
const QByteArray kUtf16BEBom("\xFE\xFF", 2);

// Runs iconv over the whole input; nullopt when any byte sequence is invalid
// or unrepresentable, so callers can choose another encoding instead of
// storing a lossy result.
std::optional<QByteArray> convert(const char* to, const char* from, const QByteArray& in) {
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1))
        return std::nullopt;
    std::unique_ptr<void, int (*)(iconv_t)> guard(cd, iconv_close);

    QByteArray out;
    if (!fitsOneBlock(qint64(in.size()) * 4 + 16))
        return std::nullopt;
    out.resize(in.size() * 4 + 16);
    char* inPtr = const_cast<char*>(in.constData());
    size_t inLeft = static_cast<size_t>(in.size());
    char* outPtr = out.data();
    size_t outLeft = static_cast<size_t>(out.size());
    while (inLeft > 0) {
        if (iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft) == static_cast<size_t>(-1)) {
            if (errno != E2BIG)
                return std::nullopt;
            const qsizetype used = outPtr - out.data();
            if (!fitsOneBlock(qint64(out.size()) * 2))
                return std::nullopt;
            out.resize(out.size() * 2);
            outPtr = out.data() + used;
            outLeft = static_cast<size_t>(out.size() - used);
        }
    }
    if (iconv(cd, nullptr, nullptr, &outPtr, &outLeft) == static_cast<size_t>(-1))
        return std::nullopt;
    out.resize(outPtr - out.data());
    return out;
}

std::optional<QString> decodeStrict(QStringConverter::Encoding encoding, QByteArrayView bytes) {
    QStringDecoder decoder(encoding, QStringConverter::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

} // namespace

DecodedText decodeText(const QByteArray& bytes) {
    if (bytes.startsWith(kUtf8Bom)) {
        QStringDecoder decoder(QStringConverter::Utf8);
        return {decoder.decode(QByteArrayView(bytes).sliced(3)), TextEncoding::Utf8Bom};
    }
    if (bytes.startsWith(kUtf16LEBom)) {
        QStringDecoder decoder(QStringConverter::Utf16LE);
        return {decoder.decode(QByteArrayView(bytes).sliced(2)), TextEncoding::Utf16LE};
    }
    if (bytes.startsWith(kUtf16BEBom)) {
        QStringDecoder decoder(QStringConverter::Utf16BE);
        return {decoder.decode(QByteArrayView(bytes).sliced(2)), TextEncoding::Utf16BE};
    }
    if (auto text = decodeStrict(QStringConverter::Utf8, bytes))
        return {*text, TextEncoding::Locale};
    if (auto utf8 = convert("UTF-8", "CP932", bytes)) {
        if (auto text = decodeStrict(QStringConverter::Utf8, *utf8))
            return {*text, TextEncoding::ShiftJis};
    }
    return {QString::fromLatin1(bytes), TextEncoding::Raw};
}

QByteArray encodeText(const QString& text, TextEncoding encoding, TextEncoding* used) {
    auto report = [used](TextEncoding e) {
        if (used)
            *used = e;
    };
    switch (encoding) {
    case TextEncoding::Utf8Bom:
        report(encoding);
        return kUtf8Bom + text.toUtf8();
    case TextEncoding::Utf16LE:
    case TextEncoding::Utf16BE: {
        QStringEncoder encoder(encoding == TextEncoding::Utf16LE ? QStringConverter::Utf16LE
                                                                 : QStringConverter::Utf16BE);
        report(encoding);
        return (encoding == TextEncoding::Utf16LE ? kUtf16LEBom : kUtf16BEBom) + encoder.encode(text);
    }
    case TextEncoding::ShiftJis:
        if (auto bytes = convert("CP932", "UTF-8", text.toUtf8())) {
            report(encoding);
            return *bytes;
        }
        break;
    case TextEncoding::Raw: {
        bool latin1 = true;
        for (QChar c : text)
            latin1 = latin1 && c.unicode() < 0x100;
        if (latin1) {
            report(encoding);
            return text.toLatin1();
        }
        break;
    }
    case TextEncoding::Locale:
        break;
    }
    report(TextEncoding::Locale);
    return text.toUtf8();
}
