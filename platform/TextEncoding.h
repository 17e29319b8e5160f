#pragma once

#include <QByteArray>
#include <QString>

// How a settings or list file's bytes map to text. A file is always written
// back in the encoding it was read in, and reading then writing unchanged text
// gives back the very bytes that were read: bytes that are not text in the
// file's encoding are carried through as they are.
enum class TextEncoding {
    Locale,   // no byte-order mark, valid in the locale's encoding (UTF-8)
    ShiftJis, // no byte-order mark, not valid UTF-8 but valid code page 932
    Raw,      // no mark and valid in neither: UTF-8 where it is, other bytes kept
    Utf8Bom,
    Utf16LE,
    Utf16BE,
};

struct DecodedText {
    QString text;
    TextEncoding encoding = TextEncoding::Locale;
    // False when encoding the text again cannot give back the bytes (a UTF-16
    // file of an odd number of bytes); such a file must not be rewritten.
    bool exact = true;
};

// Decodes a whole file. A byte-order mark selects its encoding; otherwise
// UTF-8, then code page 932, then raw bytes. Never fails.
//
// In the UTF-8 encodings a byte that does not belong to a well-formed UTF-8
// sequence becomes one character U+DC80..U+DCFF (a lone low surrogate, which
// well-formed text never holds), and encodeText() turns it back into that byte.
DecodedText decodeText(const QByteArray& bytes);

// Encodes text in the given encoding, mark included. When the text holds a
// character that the encoding cannot represent (a new path in a Shift-JIS
// file), the result is plain UTF-8 instead, so nothing is lost; `used` then
// tells which encoding was written.
QByteArray encodeText(const QString& text, TextEncoding encoding, TextEncoding* used = nullptr);

// File names as the file system holds them: bytes, most often UTF-8 but not
// always (Latin-1 or Shift-JIS names from old archives). decodeFileName keeps
// each byte that is not UTF-8 as the same U+DC80..U+DCFF character the list
// files use, so encodeFileName gives back the very bytes and the file opens.
QString decodeFileName(QByteArrayView bytes);
QByteArray encodeFileName(QStringView name);
// A name to show people (the caption): each kept byte becomes U+FFFD.
QString readableFileName(const QString& name);
// A name as part of one line of a log: a NUL would end the message early and
// a line break split it, so control characters and kept bytes are written as
// \xNN, which also tells which bytes a name that is not UTF-8 holds.
QString printableFileName(const QString& name);
