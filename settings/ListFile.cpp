#include "settings/ListFile.h"

#include "platform/AtomicFile.h"
#include "platform/Paths.h"
#include "settings/ReadFailure.h"
#include "settings/SettingsText.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace {
// A list of a million long paths is a few hundred megabytes at most in UTF-16;
// a larger file is not a list this program wrote.
constexpr qint64 kMaxListFileSize = 256 * 1024 * 1024;

// An entry and four of its UTF-16 code units, from where the entries being
// sorted start to differ, as one number: most comparisons then read no string.
struct KeyedEntry {
    quint64 key = 0;
    QString* entry = nullptr;
};

constexpr qsizetype kKeyUnits = 4;

quint64 keyAt(const QString& entry, qsizetype at) {
    quint64 key = 0;
    const ushort* units = entry.utf16();
    for (qsizetype i = at; i < at + kKeyUnits; ++i)
        key = (key << 16) | (i < entry.size() ? quint64(units[i]) : 0u);
    return key;
}

// Sorted a chunk of code units at a time: a list of paths shares long
// prefixes, and comparing whole strings, a million of them took over a
// second, mostly waiting on memory for both strings. Entries that agree on a
// chunk are sorted on the next; a work list instead of recursion, as two
// entries of megabytes can agree on a million chunks.
void sortByChunks(std::vector<KeyedEntry>& keyed, qsizetype shared) {
    struct Range {
        size_t begin, end;
        qsizetype depth;
    };
    std::vector<Range> work{{0, keyed.size(), shared}};
    while (!work.empty()) {
        const Range range = work.back();
        work.pop_back();
        KeyedEntry* const begin = keyed.data() + range.begin;
        KeyedEntry* const end = keyed.data() + range.end;
        for (KeyedEntry* e = begin; e != end; ++e)
            e->key = keyAt(*e->entry, range.depth);
        std::sort(begin, end,
                  [](const KeyedEntry& a, const KeyedEntry& b) { return a.key < b.key; });
        const qsizetype next = range.depth + kKeyUnits;
        for (KeyedEntry* run = begin; run != end;) {
            KeyedEntry* after = run + 1;
            bool goesOn = run->entry->size() > next;
            for (; after != end && after->key == run->key; ++after)
                goesOn = goesOn || after->entry->size() > next;
            if (after - run > 1) {
                if (goesOn) {
                    work.push_back(
                        {size_t(run - keyed.data()), size_t(after - keyed.data()), next});
                } else {
                    // They all end within the chunk, equal but for code units 0,
                    // which the key cannot tell from the end: shorter first.
                    std::sort(run, after, [](const KeyedEntry& a, const KeyedEntry& b) {
                        return a.entry->size() < b.entry->size();
                    });
                }
            }
            run = after;
        }
    }
}

} // namespace

void sortEntries(QStringList& entries) {
    if (entries.size() < 2)
        return;
    std::vector<KeyedEntry> keyed(size_t(entries.size()));
    for (qsizetype i = 0; i < entries.size(); ++i)
        keyed[size_t(i)].entry = &entries[i];
    // The chunks start where the entries first differ.
    const QString& first = entries.front();
    qsizetype shared = first.size();
    for (const QString& entry : std::as_const(entries)) {
        shared = std::min(shared, entry.size());
        shared = std::mismatch(entry.utf16(), entry.utf16() + shared, first.utf16()).first -
                 entry.utf16();
    }
    sortByChunks(keyed, shared);
    QStringList sorted;
    sorted.reserve(entries.size());
    for (const KeyedEntry& e : keyed)
        sorted.append(std::move(*e.entry));
    entries = std::move(sorted);
}

ListFile loadListFile(const QString& path) {
    ListFile list;
    QString error;
    const QByteArray bytes = vemra::readSettingsText(path, kMaxListFileSize, &error);
    if (!error.isEmpty()) {
        list.loadError = readfailure::describe(path, error);
        return list;
    }
    const DecodedText decoded = decodeText(bytes);
    if (!decoded.exact) {
        list.loadError = readfailure::describe(path, readfailure::halfCharacter());
        return list;
    }
    list.encoding = decoded.encoding;
    list.entries = vemra::splitLines(decoded.text);
    return list;
}

bool saveListFile(const QString& path, const ListFile& list, QString* error) {
    if (!list.loadError.isEmpty()) {
        if (error)
            *error = readfailure::notRewritten(list.loadError);
        return false;
    }
    QString text;
    for (const QString& entry : list.entries)
        text += entry + QStringLiteral("\r\n");
    return writeFileAtomically(path, vemra::encodeSettingsText(text, list.encoding), error);
}

QString listFilePath(const QString& workFolder, const QString& fileName) {
    return joinPath(workFolder, fileName);
}
