/*
 * Parses INI text into ordered sections and entries, answers lookups and edits in memory, and
 * writes the whole file back. load() reads and decodes, fromText() builds the sections, and
 * updateFile() serializes them in the encoding remembered from reading. The typed readers and
 * writers all go through find() and writeString(). A failed load is remembered in the object and
 * blocks any later write.
 */
#include "settings/IniFile.h"

#include "platform/AtomicFile.h"
#include "settings/Blanks.h"
#include "settings/ReadFailure.h"
#include "settings/SettingsText.h"

#include <limits>

namespace {

// Settings files are a few kilobytes; anything this large is not one and is
// refused rather than read into memory.
constexpr qint64 kMaxFileSize = 64 * 1024 * 1024;

bool sameName(const QString& a, const QString& b) {
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

} // namespace

// Accepts no blanks and no trailing text: "5 " and "5px" give nullopt. Values parsed from a file
// arrive already trimmed.
std::optional<int> IniFile::parseInteger(const QString& text) {
    qsizetype i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == QLatin1Char('+') || text[i] == QLatin1Char('-'))) {
        negative = text[i] == QLatin1Char('-');
        ++i;
    }
    int base = 10;
    if (i < text.size() && text[i] == QLatin1Char('$')) {
        base = 16;
        i += 1;
    } else if (i + 1 < text.size() && text[i] == QLatin1Char('0') &&
               (text[i + 1] == QLatin1Char('x') || text[i + 1] == QLatin1Char('X'))) {
        base = 16;
        i += 2;
    }
    // Catches empty text as well as a sign or prefix with no digits, such as "-" or "$".
    if (i >= text.size())
        return std::nullopt;

    // Hexadecimal takes up to 32 bits and wraps into the signed range, so
    // "$FFFFFFFF" is -1; decimal must fit the signed range as it stands.
    quint64 value = 0;
    // The decimal limit is one above the largest int so that "-2147483648" gets through; without a
    // minus sign that value is refused after the loop.
    const quint64 limit = base == 16 ? 0xFFFFFFFFull : quint64(std::numeric_limits<int>::max()) + 1;
    for (; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        int digit;
        if (c >= u'0' && c <= u'9')
            digit = c - u'0';
        else if (base == 16 && c >= u'a' && c <= u'f')
            digit = c - u'a' + 10;
        else if (base == 16 && c >= u'A' && c <= u'F')
            digit = c - u'A' + 10;
        else
            return std::nullopt;
        value = value * base + digit;
        // Checked after each digit, so value stays within 32 bits between rounds and the 64-bit
        // product cannot overflow, however long the text.
        if (value > limit)
            return std::nullopt;
    }
    if (base == 16) {
        const auto bits = static_cast<quint32>(value);
        const int wrapped = static_cast<int>(bits);
        // Negates modulo 2^32: "-$1" gives -1 and "-$FFFFFFFF" gives 1.
        return negative ? static_cast<int>(0u - bits) : wrapped;
    }
    if (!negative && value > quint64(std::numeric_limits<int>::max()))
        return std::nullopt;
    // Negated in 64 bits because 2147483648 itself does not fit an int.
    return negative ? static_cast<int>(-static_cast<qint64>(value)) : static_cast<int>(value);
}

IniFile IniFile::fromBytes(const QByteArray& bytes) {
    return fromText(decodeText(bytes));
}

IniFile IniFile::fromText(const DecodedText& decoded) {
    IniFile ini;
    ini.m_encoding = decoded.encoding;

    Section* current = nullptr;
    bool skipping = false; // under a repeated header, or before the first one
    const QStringList lines = vemra::splitLines(decoded.text);
    for (const QString& raw : lines) {
        QStringView line = trimBlanks(raw);
        if (line.isEmpty() || line.startsWith(QLatin1Char(';')))
            continue;
        if (line.startsWith(QLatin1Char('[')) && line.endsWith(QLatin1Char(']')) &&
            line.size() >= 2) {
            // "[ Name ]" and "[name]" open the same section; "[]" opens one with an empty name.
            const QString name = trimBlanks(line.sliced(1, line.size() - 2)).toString();
            skipping = ini.sectionIndex(name) >= 0;
            // The pointer leads into m_sections and the next append may move that list, so it is
            // replaced at each header and never held across one.
            current = skipping ? nullptr : &ini.appendSection(name);
            continue;
        }
        if (!current)
            continue;
        // Only the first "=" separates: "a=b=c" is key "a" with value "b=c".
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        // A line without "=" becomes a key with an empty value and is written back as "key=".
        if (eq < 0)
            current->entries.append({line.toString(), QString()});
        else
            current->entries.append({trimBlanksEnd(line.first(eq)).toString(),
                                     trimBlanksStart(line.sliced(eq + 1)).toString()});
    }
    return ini;
}

IniFile IniFile::load(const QString& path) {
    QString error;
    const QByteArray bytes = vemra::readSettingsText(path, kMaxFileSize, &error);
    const DecodedText decoded = decodeText(bytes);
    // A read error takes precedence; the half-character message is set only when the read itself
    // succeeded.
    if (error.isEmpty() && !decoded.exact)
        error = readfailure::halfCharacter();
    // On an error nothing decoded is used, so every read gives the caller's default.
    IniFile ini = error.isEmpty() ? fromText(decoded) : IniFile();
    ini.m_path = path;
    if (!error.isEmpty())
        ini.m_loadError = readfailure::describe(path, error);
    return ini;
}

qsizetype IniFile::sectionIndex(const QString& name) const {
    // Folded as QString::compare(Qt::CaseInsensitive) folds, the rule of sameName().
    return m_sectionIndex.value(name.toCaseFolded(), -1);
}

IniFile::Section& IniFile::appendSection(const QString& name) {
    // The size before the append is the new section's index, so this line must come first.
    // Removing or reordering sections would make the stored indices wrong.
    m_sectionIndex.insert(name.toCaseFolded(), m_sections.size());
    m_sections.append({name, {}});
    return m_sections.last();
}

const IniFile::Entry* IniFile::find(const QString& section, const QString& key) const {
    const qsizetype at = sectionIndex(section);
    if (at < 0)
        return nullptr;
    // A key repeated within a section stays in the list, but the first one answers, and
    // writeString() changes that same one.
    for (const Entry& e : m_sections[at].entries)
        if (sameName(e.key, key))
            return &e;
    return nullptr;
}

QString IniFile::readString(const QString& section, const QString& key, const QString& def) const {
    const Entry* e = find(section, key);
    return e ? e->value : def;
}

int IniFile::readInteger(const QString& section, const QString& key, int def) const {
    const Entry* e = find(section, key);
    if (!e)
        return def;
    return parseInteger(e->value).value_or(def);
}

bool IniFile::readBool(const QString& section, const QString& key, bool def) const {
    // Text such as "yes" is not an integer and gives the default, not true.
    return readInteger(section, key, def ? 1 : 0) != 0;
}

void IniFile::writeString(const QString& section, const QString& key, const QString& value,
                          const QString& before) {
    const qsizetype found = sectionIndex(section);
    Section* target = found >= 0 ? &m_sections[found] : &appendSection(section);
    for (Entry& e : target->entries) {
        if (sameName(e.key, key)) {
            // The stored name takes on the caller's letter case, while the entry keeps its place.
            e.key = key;
            e.value = value;
            return;
        }
    }
    qsizetype at = target->entries.size();
    // With an empty or unknown `before` the position stays at the end of the section.
    for (qsizetype i = 0; !before.isEmpty() && i < target->entries.size(); ++i) {
        if (sameName(target->entries[i].key, before)) {
            at = i;
            break;
        }
    }
    target->entries.insert(at, {key, value});
}

void IniFile::writeInteger(const QString& section, const QString& key, int value,
                           const QString& before) {
    writeString(section, key, QString::number(value), before);
}

void IniFile::writeBool(const QString& section, const QString& key, bool value,
                        const QString& before) {
    writeString(section, key, value ? QStringLiteral("1") : QStringLiteral("0"), before);
}

QByteArray IniFile::toBytes() const {
    return vemra::encodeSettingsText(serialize(), m_encoding);
}

QString IniFile::serialize() const {
    QString text;
    for (const Section& s : m_sections) {
        text += QLatin1Char('[') + s.name + QStringLiteral("]\r\n");
        for (const Entry& e : s.entries)
            text += e.key + QLatin1Char('=') + e.value + QStringLiteral("\r\n");
        // The blank line after each section is skipped on reading, so rewriting does not pile up
        // more.
        text += QStringLiteral("\r\n");
    }
    return text;
}

bool IniFile::updateFile(QString* error) {
    // Tested before anything is serialized: after a failed load the sections do not reflect the
    // file, and writing them would wipe it.
    if (!m_loadError.isEmpty()) {
        if (error)
            *error = readfailure::notRewritten(m_loadError);
        return false;
    }
    if (m_path.isEmpty()) {
        if (error)
            *error = QStringLiteral("no file to write");
        return false;
    }
    TextEncoding used = m_encoding;
    const QByteArray bytes = vemra::encodeSettingsText(serialize(), m_encoding, &used);
    if (!writeFileAtomically(m_path, bytes, error))
        return false;
    // Adopted only once the write has succeeded, so after a failure the object still describes the
    // file on disk. A Shift-JIS file that had to go out as UTF-8 is treated as UTF-8 by later
    // writes.
    m_encoding = used;
    return true;
}
