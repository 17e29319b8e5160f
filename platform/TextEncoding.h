#pragma once

#include <QByteArray>
#include <QString>

// How a settings or list file's bytes map to text. A file is always written
// back in the encoding it was read in, so that a read and a rewrite never
// change a character the user did not touch.
enum class TextEncoding {
    Locale,   // no byte-order mark, valid in the locale's encoding (UTF-8)
    ShiftJis, // no byte-order mark, not valid UTF-8 but valid code page 932
    Raw,      // no mark and valid in neither: bytes kept one-to-one (Latin-1)
    Utf8Bom,
    Utf16LE,
    Utf16BE,
};

struct DecodedText {
    QString text;
    TextEncoding encoding = TextEncoding::Locale;
};

// Decodes a whole file. A byte-order mark selects its encoding; otherwise
// UTF-8, then code page 932, then raw bytes. Never fails.
DecodedText decodeText(const QByteArray& bytes);

// Encodes text in the given encoding, mark included. When the text holds a
// character that the encoding cannot represent (a new path in a Shift-JIS
// file), the result is plain UTF-8 instead, so nothing is lost; `used` then
// tells which encoding was written.
QByteArray encodeText(const QString& text, TextEncoding encoding, TextEncoding* used = nullptr);
