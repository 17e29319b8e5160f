#include "slideshow/ImageList.h"

#include "platform/Clock.h"
#include "platform/TextEncoding.h"
#include "settings/Blanks.h"
#include "settings/ListFile.h"

#include <QFile>

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <set>
#include <string>
#include <vector>

const char* const kScanPatterns[9] = {"*.jp*",  "*.bmp",  "*.dib", "*.gif", "*.png",
                                      "*.webp", "*.tif*", "*.ico", "*.heic"};

namespace {

qint64 floorDiv(qint64 a, qint64 b) {
    return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
}

// Local time `seconds` after the epoch in the packed form, for any year. The
// zone's offset comes through time_t, which in a 32-bit build ends in 2038:
// later times take the offset of its last moment. The calendar is then done
// here, by days since the epoch.
qint64 packedLocalTime(qint64 seconds) {
    const time_t t = time_t(std::clamp<qint64>(seconds, std::numeric_limits<time_t>::min(),
                                               std::numeric_limits<time_t>::max()));
    struct tm local {};
    const qint64 offset = ::localtime_r(&t, &local) ? qint64(local.tm_gmtoff) : 0;
    const qint64 s = seconds + offset;
    const qint64 days = floorDiv(s, 86400);
    const qint64 inDay = s - days * 86400;
    // Days to year, month and day in the proleptic Gregorian calendar, by
    // 400-year eras starting on 1 March.
    const qint64 shifted = days + 719468;
    const qint64 era = floorDiv(shifted, 146097);
    const qint64 dayOfEra = shifted - era * 146097;
    const qint64 yearOfEra =
        (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const qint64 dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const qint64 monthIndex = (5 * dayOfYear + 2) / 153;
    const qint64 day = dayOfYear - (153 * monthIndex + 2) / 5 + 1;
    const qint64 month = monthIndex < 10 ? monthIndex + 3 : monthIndex - 9;
    const qint64 year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
    return (year - 1980) * (qint64(1) << 25) + (month << 21) + (day << 16) +
           ((inDay / 3600) << 11) + ((inDay % 3600 / 60) << 5) + inDay % 60 / 2;
}

} // namespace

std::optional<qint64> FileDosDateTime(const QString& path) {
    // The file's own time, whatever it is: a photo touched to 1975, stamped
    // 2150 by a wrong camera clock or left at the epoch is still a picture
    // to show, sorted where its time puts it. statx gives 64-bit times even
    // where stat's time_t has 32 bits and fails for times after 2038.
    struct statx st {};
    if (::statx(AT_FDCWD, encodeFileName(path).constData(), 0, STATX_MTIME, &st) != 0)
        return std::nullopt;
    return packedLocalTime(st.stx_mtime.tv_sec);
}

void LoadSortedList(QStringList& list, const QString& path, int sortKind, bool descending) {
    list = pathsOnDisk(loadListFile(path));
    if (list.isEmpty() || sortKind == 0)
        return;

    struct Item {
        QString path;
        qint64 time;
    };
    std::vector<Item> items;
    items.reserve(static_cast<size_t>(list.size()));
    for (const QString& entry : list) {
        if (const std::optional<qint64> time = FileDosDateTime(entry))
            items.push_back({entry, *time});
    }
    if (items.empty())
        return;

    const bool byName = sortKind == 1;
    std::sort(items.begin(), items.end(), [&](const Item& a, const Item& b) {
        const int c = byName ? a.path.compare(b.path, Qt::CaseSensitive)
                             : (a.time < b.time   ? -1
                                : a.time > b.time ? 1
                                                  : 0);
        return descending ? c > 0 : c < 0;
    });
    list.clear();
    for (const Item& item : items)
        list << item.path;
}

namespace {

// Case-insensitive wildcard match where '*' stands for any run of characters.
bool matchesPattern(const char* pattern, const char* name) {
    const char* starP = nullptr;
    const char* starN = nullptr;
    while (*name) {
        if (*pattern == '*') {
            starP = pattern++;
            starN = name;
        } else if (*pattern && std::tolower(static_cast<unsigned char>(*pattern)) ==
                                   std::tolower(static_cast<unsigned char>(*name))) {
            ++pattern;
            ++name;
        } else if (starP) {
            pattern = starP + 1;
            name = ++starN;
        } else {
            return false;
        }
    }
    while (*pattern == '*')
        ++pattern;
    return *pattern == 0;
}

constexpr const char* kNasThumbnails = "@eaDir";

struct DirEntry {
    std::string name;
    bool isDir;
};

// Files of the tree under `dir` in the order a scan meets them: each
// folder's entries by name, a sub-folder's files where the sub-folder stands.
class TreeWalker {
public:
    std::vector<std::string> files;

    void walk(const std::string& dir) {
        struct stat st {};
        if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
            return;
        // A folder reached again through a link is not scanned twice, so a
        // link pointing back up the tree cannot make the scan endless.
        if (!m_seen.insert({st.st_dev, st.st_ino}).second)
            return;
        DIR* d = opendir(dir.c_str());
        if (!d)
            return;
        std::vector<DirEntry> entries;
        while (const dirent* e = readdir(d)) {
            // Hidden entries are left out: thumbnail caches (.thumbnails),
            // the ._name resource forks other systems leave beside each
            // photo, and "." and "..". So are the @eaDir folders where NAS
            // systems keep their thumbnails inside the user's folders.
            if (e->d_name[0] == '.' || std::strcmp(e->d_name, kNasThumbnails) == 0)
                continue;
            const std::string full = dir + '/' + e->d_name;
            bool isDir = e->d_type == DT_DIR;
            bool isFile = e->d_type == DT_REG;
            if (e->d_type == DT_LNK || e->d_type == DT_UNKNOWN) {
                struct stat target {};
                if (stat(full.c_str(), &target) != 0)
                    continue;
                isDir = S_ISDIR(target.st_mode);
                isFile = S_ISREG(target.st_mode);
            }
            if (isDir || isFile)
                entries.push_back({e->d_name, isDir});
        }
        closedir(d);
        std::sort(entries.begin(), entries.end(), [](const DirEntry& a, const DirEntry& b) {
            const int c = strcasecmp(a.name.c_str(), b.name.c_str());
            return c != 0 ? c < 0 : a.name < b.name;
        });
        for (const DirEntry& e : entries) {
            const std::string full = dir == "/" ? '/' + e.name : dir + '/' + e.name;
            if (e.isDir)
                walk(full);
            else
                files.push_back(full);
        }
    }

private:
    std::set<std::pair<dev_t, ino_t>> m_seen;
};

} // namespace

void ScanFolders(const QStringList& folders, QStringList& images) {
    for (const QString& folder : folders) {
        if (trimBlanks(folder).isEmpty())
            continue;
        QByteArray root = encodeFileName(folder);
        while (root.size() > 1 && root.endsWith('/'))
            root.chop(1);
        TreeWalker walker;
        walker.walk(root.toStdString());
        // One walk, then one pass per pattern over what it found: the order
        // is that of walking the tree once per pattern, at a ninth of the cost.
        for (const char* pattern : kScanPatterns) {
            for (const std::string& file : walker.files) {
                const size_t slash = file.rfind('/');
                if (matchesPattern(pattern, file.c_str() + slash + 1))
                    images << decodeFileName(file);
            }
        }
    }
}

void ShuffleList(QStringList& list) {
    if (list.isEmpty())
        return;
    // Each draw takes the i-th of the entries still left, in their order. A
    // Fenwick tree over "still left" finds that entry in log time, so large
    // libraries shuffle in a moment instead of moving the tail on every draw.
    const qsizetype n = list.size();
    std::vector<qsizetype> tree(static_cast<size_t>(n) + 1, 0);
    for (qsizetype i = 1; i <= n; ++i) {
        tree[size_t(i)] += 1;
        const qsizetype parent = i + (i & -i);
        if (parent <= n)
            tree[size_t(parent)] += tree[size_t(i)];
    }
    qsizetype topBit = 1;
    while (topBit * 2 <= n)
        topBit *= 2;

    QStringList shuffled;
    shuffled.reserve(n);
    for (qsizetype left = n; left > 0; --left) {
        qsizetype rank = platform::nextRandom() % left; // 0-based among the entries left
        qsizetype pos = 0;
        for (qsizetype step = topBit; step > 0; step /= 2) {
            if (pos + step <= n && tree[size_t(pos + step)] <= rank) {
                pos += step;
                rank -= tree[size_t(pos)];
            }
        }
        const qsizetype index = pos; // 0-based position in the original list
        shuffled << std::move(list[index]);
        for (qsizetype i = index + 1; i <= n; i += i & -i)
            tree[size_t(i)] -= 1;
    }
    list = std::move(shuffled);
}
