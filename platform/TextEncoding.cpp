/*
 * Decodes file bytes to text and encodes them back so that what was read can be reproduced.
 * decodeText() looks for a byte-order mark first, then runs the UTF-8 decoder written here, and
 * tries code page 932 through iconv only when that decoder had to keep stray bytes. encodeText()
 * takes the encoding decodeText() found and, where that one cannot hold the text, falls through to
 * the same UTF-8 encoder that Raw and Locale use. The file name functions share this decoder and
 * encoder pair but skip the marks and the code page step.
 */
#include "platform/TextEncoding.h"

#include "platform/ImageLimits.h"

#include <QStringDecoder>

#include <iconv.h>

#include <cerrno>
#include <memory>
#include <optional>

namespace {

// decodeText() slices off three or two bytes to match these lengths, and the encoders put the same
// marks back, so a change here needs both sides changed.
const QByteArray kUtf8Bom("\xEF\xBB\xBF", 3);
const QByteArray kUtf16LEBom("\xFF\xFE", 2);
const QByteArray kUtf16BEBom("\xFE\xFF", 2);

// Runs iconv over the whole input; nullopt when any byte sequence is invalid
// or unrepresentable, so callers can choose another encoding instead of
// storing a lossy result.
std::optional<QByteArray> convert(const char* to, const char* from, const QByteArray& in) {
    iconv_t cd = iconv_open(to, from);
    // iconv_open() reports failure as -1, not null, so this test must come before the guard takes
    // the descriptor and closes it on every return below.
    if (cd == reinterpret_cast<iconv_t>(-1))
        return std::nullopt;
    std::unique_ptr<void, int (*)(iconv_t)> guard(cd, iconv_close);

    QByteArray out;
    // Computed in 64 bits and checked before the resize, so an oversized input ends in nullopt
    // instead of an allocation attempt. Ten input bytes ask for 56; the extra 16 leave room even
    // for tiny inputs.
    if (!fitsOneBlock(qint64(in.size()) * 4 + 16))
        return std::nullopt;
    out.resize(in.size() * 4 + 16);
    char* inPtr = const_cast<char*>(in.constData());
    size_t inLeft = static_cast<size_t>(in.size());
    char* outPtr = out.data();
    size_t outLeft = static_cast<size_t>(out.size());
    while (inLeft > 0) {
        // iconv moves both pointers and lowers both counts itself, so after the buffer grows the
        // next round resumes exactly where this one stopped.
        if (iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft) == static_cast<size_t>(-1)) {
            // E2BIG only says the output is full. An invalid sequence, or one cut off at the end
            // of the input, gives another errno and fails the whole conversion.
            if (errno != E2BIG)
                return std::nullopt;
            // Taken before the resize, which may move the buffer and leave outPtr dangling; the
            // pointer is rebuilt from this offset.
            const qsizetype used = outPtr - out.data();
            if (!fitsOneBlock(qint64(out.size()) * 2))
                return std::nullopt;
            out.resize(out.size() * 2);
            outPtr = out.data() + used;
            outLeft = static_cast<size_t>(out.size() - used);
        }
    }
    // A null input makes iconv write out whatever it still holds back, so this must follow the
    // last input byte and precede the final trim.
    if (iconv(cd, nullptr, nullptr, &outPtr, &outLeft) == static_cast<size_t>(-1))
        return std::nullopt;
    out.resize(outPtr - out.data());
    return out;
}

std::optional<QString> decodeStrict(QStringConverter::Encoding encoding, QByteArrayView bytes) {
    QStringDecoder decoder(encoding, QStringConverter::Flag::Stateless);
    QString text = decoder.decode(bytes);
    // The assignment to QString is what runs the decoder, so the error state means something only
    // after it.
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

constexpr char16_t kKeptByteBase = 0xDC00; // a kept byte b is U+DC00 + b, b >= 0x80

// Starts at 0x80 because ASCII bytes always decode as themselves: the kept byte 0xE9 is U+DCE9.
bool isKeptByte(char16_t c) {
    return c >= kKeptByteBase + 0x80 && c <= kKeptByteBase + 0xFF;
}

// UTF-8 to text, keeping each byte outside a well-formed sequence as a
// character of its own. Written here rather than taken from QStringDecoder,
// which replaces such bytes and drops a mark at the start of its input.
QString decodeUtf8Keeping(QByteArrayView bytes, qsizetype* kept) {
    const auto* p = reinterpret_cast<const uchar*>(bytes.data());
    const qsizetype n = bytes.size();
    QString out;
    // No byte yields more than one UTF-16 unit (a four-byte sequence gives two), so n units are
    // enough.
    out.reserve(n);
    *kept = 0;
    for (qsizetype i = 0; i < n;) {
        const uchar b = p[i];
        if (b < 0x80) {
            // Takes a whole run of ASCII at once; Latin-1 and UTF-8 agree below 0x80.
            qsizetype end = i + 1;
            while (end < n && p[end] < 0x80)
                ++end;
            out += QLatin1String(bytes.data() + i, end - i);
            i = end;
            continue;
        }
        int length = 0;
        char32_t cp = 0;
        uchar low = 0x80, high = 0xBF; // the second byte's range (no overlong forms, no surrogates)
        // Lead bytes outside these three ranges (0x80..0xC1 and 0xF5..0xFF) leave length at 0 and
        // are kept as single bytes.
        if (b >= 0xC2 && b <= 0xDF) {
            length = 2;
            cp = b & 0x1F;
        } else if (b >= 0xE0 && b <= 0xEF) {
            length = 3;
            cp = b & 0x0F;
            low = b == 0xE0 ? 0xA0 : 0x80;
            // Without this cap ED B2 80 would decode to U+DC80, the character that stands for the
            // kept byte 0x80, and would be written back as one byte. With it, the three bytes are
            // kept one by one.
            high = b == 0xED ? 0x9F : 0xBF;
        } else if (b >= 0xF0 && b <= 0xF4) {
            length = 4;
            cp = b & 0x07;
            // F0 90 is the lowest start of a four-byte character (U+10000) and F4 8F the highest
            // (up to U+10FFFF).
            low = b == 0xF0 ? 0x90 : 0x80;
            high = b == 0xF4 ? 0x8F : 0xBF;
        }
        // The length test keeps p[i + k] inside the input; a sequence cut off by the end fails
        // here.
        bool ok = length > 0 && i + length <= n;
        for (int k = 1; ok && k < length; ++k) {
            const uchar c = p[i + k];
            ok = c >= (k == 1 ? low : 0x80) && c <= (k == 1 ? high : 0xBF);
            // Each further byte adds six bits: E3 81 82 goes 0x3, 0xC1, 0x3042.
            cp = (cp << 6) | (c & 0x3F);
        }
        // Only the lead byte is consumed, so the next one gets its own chance to start a
        // character: E3 41 becomes U+DCE3 and then "A".
        if (!ok) {
            out += QChar(char16_t(kKeptByteBase + b));
            ++*kept;
            ++i;
            continue;
        }
        if (cp >= 0x10000) {
            out += QChar(QChar::highSurrogate(cp));
            out += QChar(QChar::lowSurrogate(cp));
        } else {
            out += QChar(char16_t(cp));
        }
        i += length;
    }
    return out;
}

// The inverse of decodeUtf8Keeping. A lone surrogate that stands for no kept
// byte (it can only come from outside a file) is written as U+FFFD.
QByteArray encodeUtf8Keeping(QStringView text, bool* keptBytes) {
    QByteArray out;
    out.reserve(text.size() + text.size() / 2);
    *keptBytes = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        char32_t cp = text[i].unicode();
        if (cp < 0x80) {
            out += char(cp);
            continue;
        }
        // Pairs must be tested before kept bytes: U+10080 is D800 DC80, and its second half alone
        // would look like the kept byte 0x80.
        if (QChar::isHighSurrogate(cp) && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            cp = QChar::surrogateToUcs4(char16_t(cp), text[i + 1].unicode());
            ++i;
        } else if (isKeptByte(char16_t(cp))) {
            out += char(cp - kKeptByteBase);
            *keptBytes = true;
            continue;
        } else if (QChar::isSurrogate(cp)) {
            cp = 0xFFFD;
        }
        if (cp < 0x800) {
            out += char(0xC0 | (cp >> 6));
        } else if (cp < 0x10000) {
            out += char(0xE0 | (cp >> 12));
            out += char(0x80 | ((cp >> 6) & 0x3F));
        } else {
            out += char(0xF0 | (cp >> 18));
            out += char(0x80 | ((cp >> 12) & 0x3F));
            out += char(0x80 | ((cp >> 6) & 0x3F));
        }
        // The last byte has the same form for two, three and four bytes, so the branches above
        // write all but this one: U+3042 gives E3 81 there and 82 here.
        out += char(0x80 | (cp & 0x3F));
    }
    return out;
}

// Every code unit as it stands, lone surrogates and marks included; an odd
// last byte cannot be a character and is left out.
DecodedText decodeUtf16(QByteArrayView bytes, TextEncoding encoding) {
    const bool little = encoding == TextEncoding::Utf16LE;
    const qsizetype units = bytes.size() / 2;
    QString text(units, Qt::Uninitialized);
    const auto* p = reinterpret_cast<const uchar*>(bytes.data());
    for (qsizetype i = 0; i < units; ++i) {
        const uchar a = p[2 * i], b = p[2 * i + 1];
        // The bytes 42 30 are U+3042 in little-endian order and U+4230 in big-endian order.
        text[i] = QChar(char16_t(little ? (b << 8) | a : (a << 8) | b));
    }
    // Five bytes give two units and exact = false, which makes IniFile and the list files refuse
    // to rewrite the file.
    return {text, encoding, bytes.size() % 2 == 0};
}

// Writes the mark even for empty text and does not check surrogates, mirroring decodeUtf16().
QByteArray encodeUtf16(const QString& text, TextEncoding encoding) {
    const bool little = encoding == TextEncoding::Utf16LE;
    QByteArray out(little ? kUtf16LEBom : kUtf16BEBom);
    out.reserve(2 + text.size() * 2);
    for (QChar c : text) {
        const char hi = char(c.unicode() >> 8), lo = char(c.unicode() & 0xFF);
        out += little ? lo : hi;
        out += little ? hi : lo;
    }
    return out;
}

} // namespace

DecodedText decodeText(const QByteArray& bytes) {
    qsizetype kept = 0;
    if (bytes.startsWith(kUtf8Bom))
        return {decodeUtf8Keeping(QByteArrayView(bytes).sliced(3), &kept), TextEncoding::Utf8Bom};
    if (bytes.startsWith(kUtf16LEBom))
        return decodeUtf16(QByteArrayView(bytes).sliced(2), TextEncoding::Utf16LE);
    if (bytes.startsWith(kUtf16BEBom))
        return decodeUtf16(QByteArrayView(bytes).sliced(2), TextEncoding::Utf16BE);
    // This result serves twice: kept == 0 proves valid UTF-8 (empty and pure ASCII files
    // included), and otherwise it is the Raw text returned when code page 932 does not fit.
    QString text = decodeUtf8Keeping(bytes, &kept);
    if (kept == 0)
        return {text, TextEncoding::Locale};
    // Code page 932 maps a few characters from two byte sequences each; a file
    // that would not convert back to the same bytes is kept raw instead.
    if (auto utf8 = convert("UTF-8", "CP932", bytes)) {
        if (auto sjis = decodeStrict(QStringConverter::Utf8, *utf8)) {
            // A failed conversion gives nullopt, which never equals the bytes, so failure and
            // mismatch both lead to Raw.
            if (convert("CP932", "UTF-8", *utf8) == bytes)
                return {*sjis, TextEncoding::ShiftJis};
        }
    }
    return {text, TextEncoding::Raw};
}

QByteArray encodeText(const QString& text, TextEncoding encoding, TextEncoding* used) {
    auto report = [used](TextEncoding e) {
        if (used)
            *used = e;
    };
    bool keptBytes = false;
    switch (encoding) {
    case TextEncoding::Utf8Bom:
        report(encoding);
        return kUtf8Bom + encodeUtf8Keeping(text, &keptBytes);
    case TextEncoding::Utf16LE:
    case TextEncoding::Utf16BE:
        report(encoding);
        return encodeUtf16(text, encoding);
    case TextEncoding::ShiftJis:
        // One character that code page 932 lacks makes convert() give nullopt, and the whole text
        // then goes out as UTF-8 below.
        if (auto bytes = convert("CP932", "UTF-8", text.toUtf8())) {
            report(encoding);
            return *bytes;
        }
        break;
    case TextEncoding::Raw:
    case TextEncoding::Locale:
        break;
    }
    QByteArray bytes = encodeUtf8Keeping(text, &keptBytes);
    // The text decides, not the encoding asked for: a Raw file whose kept bytes were edited away
    // is reported as Locale from then on.
    report(keptBytes ? TextEncoding::Raw : TextEncoding::Locale);
    return bytes;
}

QString decodeFileName(QByteArrayView bytes) {
    qsizetype kept = 0;
    return decodeUtf8Keeping(bytes, &kept);
}

QByteArray encodeFileName(QStringView name) {
    bool kept = false;
    return encodeUtf8Keeping(name, &kept);
}

QString readableFileName(const QString& name) {
    QString out = name;
    for (QChar& c : out)
        if (isKeptByte(c.unicode()))
            c = QChar::ReplacementCharacter;
    return out;
}

QString printableFileName(const QString& name) {
    QString out;
    out.reserve(name.size());
    for (const QChar c : name) {
        const char16_t u = c.unicode();
        if (u < 0x20 || u == 0x7f || isKeptByte(u)) {
            const int byte = isKeptByte(u) ? u - kKeptByteBase : u;
            // Two digits with zero fill: a line feed becomes \x0a, not \xa.
            out += QStringLiteral("\\x%1").arg(byte, 2, 16, QLatin1Char('0'));
        } else {
            out += c;
        }
    }
    return out;
}
