#pragma once

#include "platform/TextEncoding.h"

#include <QHash>
#include <QList>
#include <QString>

#include <optional>

// An INI file held in memory and rewritten whole.
//
// Reading: lines are trimmed of spaces and tabs; empty lines and lines starting with ";" are
// skipped; "[name]" opens a section; other lines are "key = value". Lines
// before the first section, and under a header that repeats an earlier
// section's name, are ignored. Section and key names match without regard to
// letter case.
//
// Writing keeps the order in which sections and keys first appeared, puts new
// keys at the end of their section and new sections at the end of the file,
// drops comments, and uses the encoding (and byte-order mark) the file was
// read in.
class IniFile {
public:
    // An empty file in the locale encoding, bound to no path.
    IniFile() = default;

    // Reads `path`. A missing file reads as empty. A file that exists but
    // cannot be read also reads as empty, and updateFile() then refuses to
    // replace it, so that settings it could not read are never lost.
    static IniFile load(const QString& path);
    static IniFile fromBytes(const QByteArray& bytes);

    QString readString(const QString& section, const QString& key, const QString& def) const;
    // Decimal with an optional sign, or hexadecimal after "$" or "0x"; any
    // other text, an empty value or a missing key gives `def`.
    int readInteger(const QString& section, const QString& key, int def) const;
    // An integer that is true when not 0.
    bool readBool(const QString& section, const QString& key, bool def) const;

    // A key new to its section goes at the section's end, or right before
    // key `before` when the section has that.
    void writeString(const QString& section, const QString& key, const QString& value,
                     const QString& before = {});
    void writeInteger(const QString& section, const QString& key, int value,
                      const QString& before = {});
    void writeBool(const QString& section, const QString& key, bool value,
                   const QString& before = {});

    QByteArray toBytes() const;
    // Replaces the file at the path it was loaded from, atomically. Returns
    // false, with `error` set, when the file could not be read at load time or
    // cannot be written now; the file on disk is then unchanged.
    bool updateFile(QString* error = nullptr);

    TextEncoding encoding() const { return m_encoding; }
    QString path() const { return m_path; }
    // Why the file could not be read at load time; empty when it was read or missing.
    QString loadError() const { return m_loadError; }

    // The integer rule of readInteger, on its own.
    static std::optional<int> parseInteger(const QString& text);

private:
    struct Entry {
        QString key;
        QString value;
    };
    struct Section {
        QString name;
        QList<Entry> entries;
    };

    static IniFile fromText(const DecodedText& decoded);
    QString serialize() const;
    const Entry* find(const QString& section, const QString& key) const;

    // The index of each section in m_sections by its case-folded name: a
    // file of many thousand sections is read and searched in linear time.
    qsizetype sectionIndex(const QString& name) const;
    Section& appendSection(const QString& name);

    QList<Section> m_sections;
    QHash<QString, qsizetype> m_sectionIndex;
    TextEncoding m_encoding = TextEncoding::Locale;
    QString m_path;
    QString m_loadError;
};
