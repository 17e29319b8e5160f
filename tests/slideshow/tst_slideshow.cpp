/*
 * Checks the slideshow engine from its separate rules up to whole shows run tick by tick against a
 * test host. The rule tests call timing, placement, shuffling, sorting, folder scanning and
 * caption building directly with table rows. The show tests write pictures and a list file into a
 * temporary folder, set the settings, call PrepareSlideshow, clear fBusy, and then drive the timer
 * by hand, reading the step fields and the Surface image after a tick. Settings have to be in
 * place before PrepareSlideshow, and a fixed seed too where a test needs one. Expected pixels come
 * from the files themselves or from plain coloured pictures, so a wrong position, colour or
 * leftover shows up as a pixel difference.
 */
#include "images/Imgcont1.h"
#include "platform/Clock.h"
#include "platform/TextEncoding.h"
#include "settings/ListFile.h"
#include "slideshow/ImageList.h"
#include "slideshow/InfoText.h"
#include "slideshow/Slideshow.h"
#include "slideshow/Timing.h"
#include "support/Files.h"
#include "support/ImageCompare.h"
#include "support/TestHost.h"
#include "tools/PngWriter.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImageWriter>
#include <QPainter>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <set>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// QVERIFY returns only from this helper when saving fails: the test is marked as failed, but the
// calling test runs on with whatever list file is there.
void writeList(const QString& path, const QStringList& entries) {
    ListFile list;
    list.entries = entries;
    QVERIFY(saveListFile(path, list));
}

// The file type follows from the suffix of the path, and the opaque RGB32 image is stored as
// 24-bit colour in a PNG. A failed save gives an empty string, which then ends up as an empty
// entry in the list a test builds.
QString makePicture(const QString& path, QSize size, QColor colour = Qt::darkCyan) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    return image.save(path) ? path : QString();
}

// A picture with detail everywhere, so a wrong crop, scale or offset shows.
QImage patterned(QSize size) {
    // Red grows from left to right, green from top to bottom, and blue switches between 0 and 200
    // in squares of 16 pixels. In a picture 1600 wide, x = 800 gives red 800 * 255 / 1600 = 127.
    // The ramps betray a shift or a wrong scale, the squares a crop or a blur.
    QImage image(size, QImage::Format_RGB32);
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x)
            image.setPixel(
                x, y,
                qRgb(x * 255 / size.width(), y * 255 / size.height(), (x / 16 + y / 16) % 2 * 200));
    return image;
}

// The bounding box of the pixels of one colour.
QRect boxOf(const QImage& image, QRgb colour) {
    // Starts as a null rectangle, and uniting with a null rectangle gives the other one, so the
    // first hit sets the box. If the colour is nowhere the result stays null, which callers test
    // with isNull. The match is exact apart from alpha: a blended edge pixel does not count.
    QRect box;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if ((image.pixel(x, y) & 0xFFFFFF) == (colour & 0xFFFFFF))
                box |= QRect(x, y, 1, 1);
    return box;
}

// The colours of a picture, alpha left aside.
std::set<QRgb> coloursOf(const QImage& image) {
    // Alpha is masked off so that the same colour read from an RGB32 surface and from a file with
    // an alpha channel compares equal.
    std::set<QRgb> colours;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            colours.insert(image.pixel(x, y) & 0xFFFFFF);
    return colours;
}

// Sets a file's times to `seconds` after the epoch. Through the 64-bit call
// where time_t has 32 bits (as QFile's does there), so that a 32-bit build
// can make files dated after 2038 too.
bool setFileTime(const QString& path, qint64 seconds) {
#ifdef SYS_utimensat_time64
    // Two 64-bit fields for each time is the layout this system call reads, whatever the width of
    // time_t in the build. The first entry is the access time and the second the modification
    // time; both get the same value.
    const struct {
        qint64 sec;
        qint64 nsec;
    } times[2] = {{seconds, 0}, {seconds, 0}};
    return ::syscall(SYS_utimensat_time64, AT_FDCWD, QFile::encodeName(path).constData(), times,
                     0) == 0;
#else
    // Reached where the 64-bit call has no number of its own, as on 64-bit systems, whose time_t
    // already holds dates after 2038.
    const struct timespec times[2] = {{time_t(seconds), 0}, {time_t(seconds), 0}};
    return ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0) == 0;
#endif
}

// TRect stores its right and bottom edges just past the last pixel, while QRect is built from a
// size. Going through width and height avoids an error of one pixel: {760, 420, 1160, 620} becomes
// 400x200 at (760, 420).
QRect rectOf(const TRect& r) {
    return QRect(r.left, r.top, r.width(), r.height());
}

// A show over the list file in `folder`, prepared and past its start-up,
// on a drawing area of `area`.
struct RunningShow {
    // Must stay declared before show: members are built in this order and destroyed in reverse,
    // and show is constructed from a reference to host, so host has to exist first and go last.
    TestHost host;
    TSlideshow show{host};
    // The order matters. The drawing area and the settings are filled in first because
    // PrepareSlideshow works from them; configure runs after WorkFolder is set, so a test may
    // still change it; fBusy is cleared last so that the ticks that follow can do their work.
    RunningShow(const QString& folder, QSize area,
                const std::function<void(ScreenSaverSettings&)>& configure) {
        host.area = area;
        show.ScreenSaverSettings.WorkFolder = folder;
        configure(show.ScreenSaverSettings);
        show.PrepareSlideshow();
        show.fBusy = 0;
    }
};

// Effects are numbered from 1 but stored from index 0, so effect 2 is s.effect[1]. Passing 0
// matches no number and switches all thirteen off, which the tests use to have a picture drawn
// whole on its first tick.
void onlyEffect(ScreenSaverSettings& s, int effect) {
    for (int e = 1; e <= 13; ++e)
        s.effect[e - 1] = e == effect;
}

} // namespace

// QtTest runs each private slot as a test, in the order declared here, and calls a slot once for
// each row of the slot with the same name plus _data. A new test therefore has to be declared here
// as well as defined, or it does not run.
class TestSlideshow : public QObject {
    Q_OBJECT

private slots:
    // Runs once before the other slots. The loader it creates is shared by the whole run, and
    // heldOnceAndScaledAlike reaches it directly through ImageLoader.
    void initTestCase() { CreateImageLoader(); }
    void timing_data();
    void timing();
    void placement_data();
    void placement();
    void randomNumbersAreTheCLibrarys();
    void randomPlacementStaysInRange();
    void sequentialOrder();
    void shuffledTableCoversEachPass();
    void freeRandomNeverRepeats();
    void shuffleKeepsEntries();
    void sorting_data();
    void sorting();
    void scanOrder();
    void scanSkipsBadFoldersAndLoops();
    void caption_data();
    void caption();
    void captionPlaces_data();
    void captionPlaces();
    void music_data();
    void music();
    void randomMusicStaysEvenAroundMissingFiles();
    void stepSkipsUnloadableEntries_data();
    void stepSkipsUnloadableEntries();
    void stepDrawsWholePictureWithoutEffect();
    void captionLeavesLaterPicturesWhole();
    void palettePicturesKeepTheirColours_data();
    void palettePicturesKeepTheirColours();
    void transparencyStartsFromBlack_data();
    void transparencyStartsFromBlack();
    void longStripShrinksToADot();
    void captionIsRedrawnOnlyWhenWiped();
    void nextDecodeWaitsForTheTransition_data();
    void nextDecodeWaitsForTheTransition();
    void decodingThreadShowsWhatTheTickWould_data();
    void decodingThreadShowsWhatTheTickWould();
    void nextEntryIsDrawnOnePictureEarly();
    void waitingTicksLoseNothing();
    void preparedAtFittedSize_data();
    void preparedAtFittedSize();
    void heldOnceAndScaledAlike_data();
    void heldOnceAndScaledAlike();
    void emptyListWarns_data();
    void emptyListWarns();
    void folderScanLeavesOutHiddenAndThumbnailFiles();
    void namesThatAreNotUtf8AreShown_data();
    void namesThatAreNotUtf8AreShown();
    void failedEntryCostsOneTick_data();
    void failedEntryCostsOneTick();
    void pictureIsWholeOnItsLastTick_data();
    void pictureIsWholeOnItsLastTick();

private:
    // The picture `name` of preparedAtFittedSize's rows, written on first
    // use: big.jpg and big.png (1600x1200), small.jpg (200x100).
    QString fittingPicture(const QString& name);
    // Shared by all tests of the run, so files stay behind from one test to the next. A test that
    // prepares a show from here writes ImgSlst1.lst afresh first; tests that need a folder with
    // nothing else in it make their own.
    QTemporaryDir m_dir;
};

// Keeps the written file for later rows, since encoding a 1600x1200 pattern each time would be
// slow. An empty result means the save failed, and the caller checks for it.
QString TestSlideshow::fittingPicture(const QString& name) {
    const QString path = m_dir.filePath(name);
    if (!QFile::exists(path)) {
        const QImage pattern =
            patterned(name.startsWith("big") ? QSize(1600, 1200) : QSize(200, 100));
        // JPEG gets a quality of 95 so that its losses stay far below the difference the caller
        // allows; -1 leaves PNG at its default, which costs no detail.
        if (!pattern.save(path, nullptr, name.endsWith(".jpg") ? 95 : -1))
            return {};
    }
    return path;
}

// The expected ticks are the interval divided by the timer period, rounded up: 1000 / 300 is 3
// with a remainder, hence 4. The expected effect ticks fit the share of those ticks, rounded down,
// less 2, and at least 2: 40 * 66 / 100 = 26, so 24; 720 * 66 / 100 = 475, so 473; 8 * 10 / 100 =
// 0, so 2. A change to the rounding has to keep all these rows true at once.
void TestSlideshow::timing_data() {
    QTest::addColumn<int>("jikan");
    QTest::addColumn<int>("speed");
    QTest::addColumn<int>("share");
    QTest::addColumn<int>("ticks");
    QTest::addColumn<int>("effectTicks");
    QTest::newRow("defaults") << 5 << 125 << 66 << 40 << 24;
    QTest::newRow("one second") << 1 << 125 << 66 << 8 << 3;
    QTest::newRow("99 seconds capped at 90") << 99 << 125 << 66 << 720 << 473;
    QTest::newRow("small share") << 1 << 125 << 10 << 8 << 2;
    QTest::newRow("slow timer") << 1 << 2000 << 66 << 1 << 2;
    QTest::newRow("speed 0 means 125") << 5 << 0 << 66 << 40 << 24;
    QTest::newRow("a negative speed means 125") << 5 << -5 << 66 << 40 << 24;
    QTest::newRow("remainder counts as a tick") << 1 << 300 << 50 << 4 << 2;
}

void TestSlideshow::timing() {
    QFETCH(int, jikan);
    QFETCH(int, speed);
    QFETCH(int, share);
    QFETCH(int, ticks);
    QFETCH(int, effectTicks);
    const SlideTiming t = ComputeTiming(jikan, speed, share);
    QCOMPARE(t.TicksPerImage, ticks);
    QCOMPARE(t.EffectTicks, effectTicks);
    // The interval is capped from above only. Zero and negative seconds pass through unchanged,
    // and pictureIsWholeOnItsLastTick depends on what follows from them.
    QCOMPARE(t.jikan, qMin(jikan, 90));
    QCOMPARE(t.speed, speed <= 0 ? 125 : speed);
}

// For a fit, the percentage is the smaller of the two side ratios, rounded to the nearest whole
// number. 800x600 in 1920x1040 gives 240 and 173.3, so 173%, which makes 1384x1038 and leaves
// (1920 - 1384) / 2 = 268 and (1040 - 1038) / 2 = 1 as the corner. Column "at" is that corner;
// "percent" is 0 where no fit takes place.
void TestSlideshow::placement_data() {
    QTest::addColumn<int>("mode");
    QTest::addColumn<QSize>("area");
    QTest::addColumn<QSize>("picture");
    QTest::addColumn<QPoint>("at");
    QTest::addColumn<int>("percent");
    QTest::addColumn<QSize>("shown"); // the picture's own size: not fitted
    const QSize hd(1920, 1040);
    QTest::newRow("fit enlarges 800x600")
        << 2 << hd << QSize(800, 600) << QPoint(268, 1) << 173 << QSize(1384, 1038);
    QTest::newRow("fit enlarges 100x100")
        << 2 << hd << QSize(100, 100) << QPoint(440, 0) << 1040 << QSize(1040, 1040);
    QTest::newRow("fit shrinks 3000x1000")
        << 2 << hd << QSize(3000, 1000) << QPoint(0, 200) << 64 << QSize(1920, 640);
    // 400 / 100000 is 0.4%, which rounds to 0. The size is still held at one pixel each way, and
    // the dot is centred at 399 / 2 = 199 and 299 / 2 = 149.
    QTest::newRow("fit rounds a long strip to 0%: a dot")
        << 2 << QSize(400, 300) << QSize(100000, 10) << QPoint(199, 149) << 0 << QSize(1, 1);
    // 728 / 768 is 94.8%, rounded up to 95, and 768 * 95 / 100 = 729 is one pixel higher than the
    // area. The top edge is expected at 0, since (728 - 729) / 2 drops to 0 in integer division,
    // and not at -1.
    QTest::newRow("fit overshoots by rounding")
        << 2 << QSize(1366, 728) << QSize(1366, 768) << QPoint(34, 0) << 95 << QSize(1297, 729);
    QTest::newRow("centre larger than the area")
        << 0 << hd << QSize(2000, 1100) << QPoint(-40, -30) << 0 << QSize(2000, 1100);
    QTest::newRow("centre smaller")
        << 0 << hd << QSize(801, 600) << QPoint(559, 220) << 0 << QSize(801, 600);
    // The random range is the free space: 1920 - 800 = 1120 and 1040 - 600 = 440. With a draw that
    // answers the largest value, the corner is (1119, 439).
    QTest::newRow("fit-when-larger fits: random, natural size")
        << 3 << hd << QSize(800, 600) << QPoint(1119, 439) << 0 << QSize(800, 600);
    QTest::newRow("fit-when-larger too tall: fitted")
        << 3 << hd << QSize(1000, 2080) << QPoint(710, 0) << 50 << QSize(500, 1040);
    // There is no free width here, so x is 0 with no draw to make, while y is still drawn from the
    // 440 free rows.
    QTest::newRow("random wider than area")
        << 1 << hd << QSize(2000, 600) << QPoint(0, 439) << 0 << QSize(2000, 600);
    QTest::newRow("unknown mode is random")
        << 7 << hd << QSize(800, 600) << QPoint(1119, 439) << 0 << QSize(800, 600);
}

void TestSlideshow::placement() {
    QFETCH(int, mode);
    QFETCH(QSize, area);
    QFETCH(QSize, picture);
    QFETCH(QPoint, at);
    QFETCH(int, percent);
    QFETCH(QSize, shown);
    // The random draw answers its largest value, so the range it was asked for shows.
    const Placement p = PlaceRule(mode, area.width(), area.height(), picture.width(),
                                  picture.height(), [](int n) { return n - 1; });
    QCOMPARE(QPoint(p.x, p.y), at);
    // The table has no column of its own for "fitted": a shown size that differs from the
    // picture's stands for it. A fit that comes out at exactly 100% could therefore not be written
    // as a row.
    QCOMPARE(p.fitted, shown != picture);
    QCOMPARE(p.scalePercent, percent);
    if (p.fitted)
        QCOMPARE(ScaledSize(picture.width(), picture.height(), percent), shown);
}

// The two sequences are compared in lockstep, one number from each in turn, so the platform
// generator must keep a state of its own. If it drew from rand() itself, the two calls would share
// one sequence and already differ at the first comparison.
void TestSlideshow::randomNumbersAreTheCLibrarys() {
    // Same seed, same sequence as rand(): shows keep their order across versions.
    for (const unsigned seed : {0u, 1u, 7u, 1718000000u}) {
        std::srand(seed);
        platform::seedRandom(seed);
        for (int i = 0; i < 100000; ++i)
            QCOMPARE(platform::nextRandom(), std::rand());
    }
}

// A picture 1820 wide in an area of 1920 leaves 100 places, 0 to 99, and one as high as the area
// leaves only y = 0. With 2000 draws from a fixed seed each of the 100 places must turn up, so a
// range that is one too small fails as surely as one too large.
void TestSlideshow::randomPlacementStaysInRange() {
    platform::seedRandom(7);
    std::set<int> xs;
    for (int i = 0; i < 2000; ++i) {
        const Placement p =
            PlaceRule(1, 1920, 1040, 1820, 1040, [](int n) { return platform::nextRandom() % n; });
        QVERIFY(p.x >= 0 && p.x < 100);
        QCOMPARE(p.y, 0);
        xs.insert(p.x);
    }
    QCOMPARE(int(xs.size()), 100);
}

// Works on a show that was never prepared: the list and its count are set by hand and have to
// agree, because both are fields of the show. Seven picks from three entries pass the end of the
// list twice.
void TestSlideshow::sequentialOrder() {
    TestHost host;
    TSlideshow show(host);
    show.ImgList = {"a", "b", "c"};
    show.ImgCount = 3;
    QStringList seen;
    for (int i = 0; i < 7; ++i)
        seen << show.NextImageIndex().second;
    QCOMPARE(seen, (QStringList{"a", "b", "c", "a", "b", "c", "a"}));
}

void TestSlideshow::shuffledTableCoversEachPass() {
    TestHost host;
    TSlideshow show(host);
    // order 1 together with fUseRandTbl 1 walks through a shuffled list, so an entry comes back
    // only when the others have been shown. With fUseRandTbl 0, as in freeRandomNeverRepeats, each
    // pick is a draw of its own.
    show.ScreenSaverSettings.order = 1;
    show.ScreenSaverSettings.fUseRandTbl = 1;
    show.ImgList = {"a", "b", "c"};
    show.ImgCount = 3;
    platform::seedRandom(1);
    ShuffleList(show.ImgList);
    QList<QStringList> passes;
    for (int pass = 0; pass < 20; ++pass) {
        QStringList seen;
        // Three picks make up one pass only because nothing was picked before the loop; a stray
        // pick ahead of it would shift the groups across the point where a new pass starts.
        for (int i = 0; i < 3; ++i)
            seen << show.NextImageIndex().second;
        // The order within a pass is free, so each pass is sorted and compared as a set: an entry
        // shown twice or left out still fails.
        std::sort(seen.begin(), seen.end());
        QCOMPARE(seen, (QStringList{"a", "b", "c"}));
    }
    QCOMPARE(show.ImgList.size(), 3);
}

void TestSlideshow::freeRandomNeverRepeats() {
    TestHost host;
    TSlideshow show(host);
    show.ScreenSaverSettings.order = 1;
    show.ScreenSaverSettings.fUseRandTbl = 0;
    show.ImgList = {"a", "b", "c", "d"};
    show.ImgCount = 4;
    platform::seedRandom(3);
    // Starting from the show's own index makes the first comparison cover the index the show
    // begins with, not only those it has picked.
    int last = show.ImgIndex;
    for (int i = 0; i < 500; ++i) {
        const auto [r, path] = show.NextImageIndex();
        QVERIFY(r != last); // the first pick is never entry 0 either
        QCOMPARE(path, show.ImgList[r]);
        last = r;
    }
    // With one entry the rule against repeats has to give way, since drawing again until the index
    // differs would never end. The index left by the 500 picks before may also lie beyond the end
    // of this shorter list.
    show.ImgList = {"only"};
    show.ImgCount = 1;
    for (int i = 0; i < 3; ++i)
        QCOMPARE(show.NextImageIndex().second, QStringLiteral("only"));
}

// The numbers run to 699 and then start again, so 0 to 299 occur twice. Comparing the sorted lists
// checks the entries together with how often each occurs, so a shuffle that dropped a duplicate or
// doubled another entry would fail.
void TestSlideshow::shuffleKeepsEntries() {
    QStringList list;
    for (int i = 0; i < 1000; ++i)
        list << QString::number(i % 700); // duplicates stay duplicates
    QStringList shuffled = list;
    platform::seedRandom(11);
    ShuffleList(shuffled);
    // Has to come before list is sorted below, while it still holds the original order.
    QVERIFY(shuffled != list);
    std::sort(list.begin(), list.end());
    QStringList sorted = shuffled;
    std::sort(sorted.begin(), sorted.end());
    QCOMPARE(sorted, list);

    // Each draw takes the drawn entry among those still left, in their order.
    QStringList small{"a", "b", "c", "d", "e"};
    platform::seedRandom(5);
    // The expected order is worked out with the same draws the shuffle should make: a number
    // modulo the count of entries left, then the entry at that place taken out. With five entries
    // the divisors are 5, 4, 3, 2 and 1. The seed is set again afterwards so that ShuffleList sees
    // the same numbers.
    QStringList expected;
    QStringList left = small;
    while (!left.isEmpty())
        expected << left.takeAt(platform::nextRandom() % left.size());
    platform::seedRandom(5);
    ShuffleList(small);
    QCOMPARE(small, expected);
}

void TestSlideshow::sorting_data() {
    QTest::addColumn<int>("kind");
    QTest::addColumn<bool>("descending");
    QTest::addColumn<QStringList>("listed");
    QTest::addColumn<QStringList>("expected");
    // Files exist with ages: a.jpg oldest, B.jpg, b.jpg newest; gone.jpg is
    // missing. Outside the range of the packed file time, and sorted by their
    // times all the same: epoch.jpg (1970-01-01 00:00 UTC, time 0), old.jpg
    // (1975), x1979.jpg, late.jpg (2050, past 32 signed bits when packed),
    // y2108.jpg and future.jpg (2150).
    const QStringList all{"b.jpg", "gone.jpg", "a.jpg", "B.jpg"};
    // Kind 0 leaves the list as it was read, with its missing files. The sorted kinds drop entries
    // that do not exist, which is why gone.jpg is absent from the rows that follow.
    QTest::newRow("no sort keeps file order and missing files") << 0 << false << all << all;
    // Names compare by character code, so the capital B (0x42) comes before the small a (0x61).
    QTest::newRow("by name, case-sensitive")
        << 1 << false << all << QStringList{"B.jpg", "a.jpg", "b.jpg"};
    QTest::newRow("by name descending")
        << 1 << true << all << QStringList{"b.jpg", "a.jpg", "B.jpg"};
    QTest::newRow("by date") << 2 << false << all << QStringList{"a.jpg", "B.jpg", "b.jpg"};
    QTest::newRow("any other kind is by date, descending")
        << 5 << true << all << QStringList{"b.jpg", "B.jpg", "a.jpg"};
    // If no entry exists, dropping the missing ones would leave nothing; the list is then expected
    // back just as it was loaded, unsorted.
    QTest::newRow("all missing stays as loaded")
        << 1 << false << QStringList{"x.jpg", "gone.jpg"} << QStringList{"x.jpg", "gone.jpg"};
    const QStringList odd{"future.jpg", "x1979.jpg", "b.jpg",    "old.jpg",
                          "y2108.jpg",  "late.jpg",  "epoch.jpg"};
    const QStringList byTime{"epoch.jpg", "old.jpg",   "x1979.jpg", "b.jpg",
                             "late.jpg",  "y2108.jpg", "future.jpg"};
    QStringList byTimeDescending = byTime;
    std::reverse(byTimeDescending.begin(), byTimeDescending.end());
    QTest::newRow("times before 1980 and after 2107 are kept, by date")
        << 2 << false << odd << byTime;
    QTest::newRow("times before 1980 and after 2107, by date descending")
        << 2 << true << odd << byTimeDescending;
    QTest::newRow("times before 1980 and after 2107, by name")
        << 1 << false << odd << QStringList{"b.jpg",   "epoch.jpg", "future.jpg", "late.jpg",
                                            "old.jpg", "x1979.jpg", "y2108.jpg"};
}

void TestSlideshow::sorting() {
    QFETCH(int, kind);
    QFETCH(bool, descending);
    QFETCH(QStringList, listed);
    QFETCH(QStringList, expected);
    QTemporaryDir dir;
    const QDateTime base(QDate(2020, 5, 1), QTime(10, 0, 0));
    const QList<QPair<const char*, QDateTime>> files{
        {"a.jpg", base},
        {"B.jpg", base.addSecs(60)},
        {"b.jpg", base.addSecs(120)},
        {"epoch.jpg", QDateTime::fromSecsSinceEpoch(0, Qt::UTC)},
        {"old.jpg", QDateTime(QDate(1975, 6, 1), QTime(12, 0))},
        {"x1979.jpg", QDateTime(QDate(1979, 12, 31), QTime(12, 0))},
        {"late.jpg", QDateTime(QDate(2050, 1, 1), QTime(12, 0))},
        {"y2108.jpg", QDateTime(QDate(2108, 1, 1), QTime(12, 0))},
        {"future.jpg", QDateTime(QDate(2150, 1, 1), QTime(12, 0))}};
    for (const auto& [name, time] : files) {
        writeFile(dir.filePath(name), {});
        // The time is set after the file is written, because writing stamps it with the present
        // time.
        QVERIFY(setFileTime(dir.filePath(name), time.toSecsSinceEpoch()));
    }
    // The files lie in one folder, so the full paths sort by name exactly as the bare names do.
    auto full = [&](const QStringList& names) {
        QStringList out;
        for (const QString& n : names)
            out << dir.filePath(n);
        return out;
    };
    writeList(dir.filePath("ImgSlst1.lst"), full(listed));
    // The entry put in beforehand must be gone afterwards: the function replaces the caller's list
    // and does not add to it.
    QStringList list{"stale"};
    LoadSortedList(list, dir.filePath("ImgSlst1.lst"), kind, descending);
    QCOMPARE(list, full(expected));
}

// The scan goes pattern by pattern over the whole tree, and within a pattern a folder's subfolders
// come before its own files: sub/deeper/w.JPEG, sub/z.jpg, then x.jpg. Matching ignores case, and
// n.txt and p.webp2 match none of the patterns.
void TestSlideshow::scanOrder() {
    QTemporaryDir dir;
    const QString root = dir.path();
    QVERIFY(QDir().mkpath(root + "/sub/deeper"));
    for (const char* name :
         {"x.jpg", "sub/y.bmp", "sub/z.jpg", "sub/deeper/w.JPEG", "c.TIFF", "n.txt", "p.webp2",
          "q.heic", "r.dib", "s.png", "t.gif", "u.ico", "v.webp", "w.tif"}) {
        writeFile(root + "/" + name, {});
    }
    QStringList images;
    // The second folder lies inside the first and ends in a slash. Its pictures are listed a
    // second time, since duplicates are kept, and the slash must not turn into a double one in the
    // paths.
    ScanFolders({root, root + "/sub/"}, images);
    const QStringList expected{
        // the whole tree per pattern: *.jp*, *.bmp, *.dib, *.gif, *.png, *.webp, *.tif*, *.ico,
        // *.heic
        root + "/sub/deeper/w.JPEG", root + "/sub/z.jpg", root + "/x.jpg", root + "/sub/y.bmp",
        root + "/r.dib", root + "/t.gif", root + "/s.png", root + "/v.webp", root + "/c.TIFF",
        root + "/w.tif", root + "/u.ico", root + "/q.heic",
        // the second listed folder again, on its own
        root + "/sub/deeper/w.JPEG", root + "/sub/z.jpg", root + "/sub/y.bmp"};
    QCOMPARE(images, expected);
}

void TestSlideshow::scanSkipsBadFoldersAndLoops() {
    QTemporaryDir dir;
    const QString root = dir.path();
    QVERIFY(QDir().mkpath(root + "/a/b"));
    writeFile(root + "/a/b/p.jpg", {});
    // A link from deep inside back to the top would make the walk endless.
    QVERIFY(QFile::link(root + "/a", root + "/a/b/up"));
    QStringList images{"kept"};
    // A missing folder, empty and blank lines and the path of a file are passed over without
    // ending the scan. p.jpg is expected once, from the walk of /a; taking the last argument as an
    // entry would list it twice. "kept" shows that the scan adds to the list it is given.
    ScanFolders({root + "/missing", "", "   ", root + "/a", root + "/a/b/p.jpg"}, images);
    QCOMPARE(images, (QStringList{"kept", root + "/a/b/p.jpg"}));
}

void TestSlideshow::caption_data() {
    QTest::addColumn<int>("name");
    QTest::addColumn<int>("fullPath");
    QTest::addColumn<int>("time");
    QTest::addColumn<int>("size");
    QTest::addColumn<QString>("text");
    // Without the name the caption is empty even with the other three switches on, so fDispFname
    // is the master switch and the others only add to it.
    QTest::newRow("off") << 0 << 1 << 1 << 1 << "";
    QTest::newRow("all on") << 1 << 1 << 1 << 1
                            << "2024/05/01 09:05:07 /photos/cat.jpg(800*600*24)";
    QTest::newRow("name, time and size")
        << 1 << 0 << 1 << 1 << "2024/05/01 09:05:07 cat.jpg(800*600*24)";
    QTest::newRow("time, no size") << 1 << 0 << 1 << 0 << "2024/05/01 09:05:07 cat.jpg";
    QTest::newRow("size only") << 1 << 0 << 0 << 1 << "cat.jpg(800*600*24)";
    QTest::newRow("name only") << 1 << 0 << 0 << 0 << "cat.jpg";
    QTest::newRow("full path only") << 1 << 1 << 0 << 0 << "/photos/cat.jpg";
}

void TestSlideshow::caption() {
    QFETCH(int, name);
    QFETCH(int, fullPath);
    QFETCH(int, time);
    QFETCH(int, size);
    QFETCH(QString, text);
    ScreenSaverSettings s;
    s.fDispFname = name;
    s.fDispFullPath = fullPath;
    s.fNowTime = time;
    s.fDispSize = size;
    // The time is handed in, so the text can be compared exactly. One-digit months, days and hours
    // in the sample show that the numbers are padded with a zero.
    const QDateTime now(QDate(2024, 5, 1), QTime(9, 5, 7));
    QCOMPARE(BuildInfoText(s, "/photos/cat.jpg", now, {800, 600, 24}), text);
}

void TestSlideshow::captionPlaces_data() {
    QTest::addColumn<int>("place");
    // The host's default area puts a centred 400x200 picture at (760, 420), the same in every row,
    // as the place of the caption must not move the picture.
    QTest::addColumn<int>("pictureY"); // where the picture's top edge lies (centred: 420)
    QTest::newRow("below the picture") << 0 << 420;
    QTest::newRow("top-left inside") << 1 << 420;
    QTest::newRow("top-right inside") << 2 << 420;
    QTest::newRow("bottom-right inside") << 3 << 420;
    QTest::newRow("bottom-left inside") << 4 << 420;
    QTest::newRow("any other is bottom-left") << 9 << 420;
}

void TestSlideshow::captionPlaces() {
    QFETCH(int, place);
    QFETCH(int, pictureY);
    const QString picture =
        makePicture(m_dir.filePath("grey.png"), QSize(400, 200), QColor(90, 90, 90));
    writeList(m_dir.filePath("ImgSlst1.lst"), {picture});
    TestHost host;
    TSlideshow show(host);
    ScreenSaverSettings& s = show.ScreenSaverSettings;
    s.WorkFolder = m_dir.path();
    s.postion = 0;
    s.fDispFname = 1;
    s.fNowTime = 0;
    s.FontSize = 12;
    s.FontColor = 0x0000FF00; // pure green, which the picture does not hold
    s.FontName = "DejaVu Sans";
    s.DispPosistion = place;
    // With no effect enabled the picture is whole after its first tick, so the single tick below
    // is enough to have the caption in place.
    std::fill(std::begin(s.effect), std::end(s.effect), false);
    show.PrepareSlideshow();
    show.fBusy = 0;
    tickWhenReady(show);
    QCOMPARE(show.ImgRect, (TRect{760, pictureY, 1160, pictureY + 200}));

    const QRect onScreen = boxOf(show.Surface, qRgb(0, 255, 0));
    // The picture itself is let go once drawn: where it shows is what counts.
    const QRect inPicture = boxOf(show.Surface.copy(rectOf(show.ImgRect)), qRgb(0, 255, 0));
    // Place 0 lies outside the picture: no caption pixel may fall inside it, and the text has to
    // start under its bottom edge, at y = 420 + 200 or lower, near its left edge at x = 760.
    if (place == 0) {
        QVERIFY(inPicture.isNull());
        QVERIFY2(onScreen.top() >= pictureY + 200 && onScreen.left() >= 760 &&
                     onScreen.left() < 770,
                 qPrintable(
                     QStringLiteral("caption at %1,%2").arg(onScreen.left()).arg(onScreen.top())));
        return;
    }
    QVERIFY(!inPicture.isNull());
    // Places 2 and 3 are on the right, and 3 and upwards at the bottom, so 4 and the unknown 9
    // both come out as bottom-left. The limits are in picture coordinates: 390 of 400 columns and
    // 185 of 200 rows leave room for a margin.
    const bool right = place == 2 || place == 3;
    const bool bottom = place == 3 || place > 3;
    QVERIFY2(right ? inPicture.right() >= 390 : inPicture.left() <= 10,
             qPrintable(QString::number(inPicture.left())));
    QVERIFY2(bottom ? inPicture.bottom() >= 185 : inPicture.top() <= 10,
             qPrintable(QString::number(inPicture.top())));
    // With no transition the caption still reaches the screen, at the picture's place.
    QCOMPARE(onScreen, inPicture.translated(760, pictureY));
}

// Each row lists the exact calls the player receives. A change of track closes the one that ended
// before it opens the next, so the first track has no "close" before it and the last has none
// after it.
void TestSlideshow::music_data() {
    QTest::addColumn<int>("random");
    QTest::addColumn<QStringList>("tracks"); // "-" for a missing file
    QTest::addColumn<int>("changes");        // image changes, each after the track ended
    QTest::addColumn<QStringList>("log");
    QTest::newRow("list order wraps")
        << 0 << QStringList{"a.wav", "b.wav"} << 3
        << QStringList{"open a.wav", "play",  "close",      "open b.wav",
                       "play",       "close", "open a.wav", "play"};
    QTest::newRow("a missing entry is passed over")
        << 0 << QStringList{"a.wav", "-", "c.wav"} << 4
        << QStringList{"open a.wav", "play", "close", "open c.wav", "play", "close",
                       "open a.wav", "play", "close", "open c.wav", "play"};
    QTest::newRow("a missing last entry wraps round")
        << 0 << QStringList{"a.wav", "-"} << 2
        << QStringList{"open a.wav", "play", "close", "open a.wav", "play"};
    QTest::newRow("no file at all stays silent")
        << 0 << QStringList{"-", "-"} << 3 << QStringList{};
    QTest::newRow("random order passes over missing files too")
        << 1 << QStringList{"-", "b.wav", "-"} << 3
        << QStringList{"open b.wav", "play",  "close",      "open b.wav",
                       "play",       "close", "open b.wav", "play"};
    // A track that cannot be opened is closed again without "play", and that change of picture
    // stays silent. The second change goes on to b.wav; a retry within the same change would log
    // b.wav sooner, and one that stuck to the entry would open bad.wav again.
    QTest::newRow("a failed open moves on")
        << 0 << QStringList{"bad.wav", "b.wav"} << 2
        << QStringList{"open bad.wav", "close", "open b.wav", "play"};
    QTest::newRow("fBGMRandam 2 is list order")
        << 2 << QStringList{"a.wav", "b.wav"} << 2
        << QStringList{"open a.wav", "play", "close", "open b.wav", "play"};
}

void TestSlideshow::music() {
    QFETCH(int, random);
    QFETCH(QStringList, tracks);
    QFETCH(int, changes);
    QFETCH(QStringList, log);
    QTemporaryDir dir;
    QStringList paths;
    for (const QString& t : tracks) {
        // The missing track still gets a path in the folder, but the file is never written, so it
        // is a well-formed entry that does not exist.
        const QString path = dir.filePath(t == "-" ? "missing.wav" : t);
        if (t != "-")
            writeFile(path, {});
        paths << path;
    }
    TestHost host;
    TSlideshow show(host);
    show.ScreenSaverSettings.fUseBGM = true;
    show.ScreenSaverSettings.fBGMRandam = random;
    show.BgmList = paths;
    // The count is a field apart from the list and has to match it.
    show.BgmCount = int(paths.size());
    for (int i = 0; i < changes; ++i) {
        show.StartNextTrack();
        host.player.positionMs = host.player.lengthMs; // the track has ended by the next change
    }
    QCOMPARE(host.player.log, log);

    // A track still playing is left alone.
    RecordingPlayer& p = host.player;
    p.log.clear();
    // A state as it is in the middle of a track: marked as playing, with the position at 10 ms and
    // short of the end. The call must then leave the player alone, and the log cleared above would
    // show any call at all.
    show.BgmIndex = 0;
    show.fBgmPlaying = 1;
    p.positionMs = 10;
    show.StartNextTrack();
    QVERIFY(p.log.isEmpty());
}

void TestSlideshow::randomMusicStaysEvenAroundMissingFiles() {
    // Two tracks with two missing entries between them: each still plays
    // about half the time, not the one after the gap three times in four.
    QTemporaryDir dir;
    // The gap makes a simple step forward from a random start uneven: start 0 gives a.wav, while
    // 1, 2 and 3 all lead to b.wav, three cases out of four. Drawing among the tracks that exist
    // gives each one half.
    QStringList paths;
    for (const char* name : {"a.wav", "-", "-", "b.wav"}) {
        paths << dir.filePath(QString::fromLatin1(name) == "-"
                                  ? QStringLiteral("missing%1.wav").arg(paths.size())
                                  : name);
        if (QString::fromLatin1(name) != "-")
            writeFile(paths.last(), {});
    }
    TestHost host;
    TSlideshow show(host);
    show.ScreenSaverSettings.fUseBGM = true;
    show.ScreenSaverSettings.fBGMRandam = 1;
    show.BgmList = paths;
    show.BgmCount = 4;
    platform::seedRandom(3);
    for (int i = 0; i < 2000; ++i) {
        show.StartNextTrack();
        host.player.positionMs = host.player.lengthMs;
    }
    const int a = int(host.player.log.count("open a.wav")),
              b = int(host.player.log.count("open b.wav"));
    // Each of the 2000 changes has to open exactly one of the two tracks; a change that stayed
    // silent because it met a missing entry would make the sum fall short.
    QCOMPARE(a + b, 2000);
    // Even draws give about 1000 with a standard deviation near 22, so 150 to either side leaves
    // ample room, while the uneven pick would put a.wav near 500.
    QVERIFY2(a > 850 && a < 1150, qPrintable(QStringLiteral("a %1, b %2").arg(a).arg(b)));
}

// Both ways of decoding have to report and skip bad entries alike, tick for tick.
void TestSlideshow::stepSkipsUnloadableEntries_data() {
    QTest::addColumn<bool>("ahead");
    QTest::newRow("decoded ahead") << true;
    QTest::newRow("decoded on the tick") << false;
}

void TestSlideshow::stepSkipsUnloadableEntries() {
    QFETCH(bool, ahead);
    const QString good = makePicture(m_dir.filePath("good.png"), QSize(64, 48));
    const QString text = m_dir.filePath("text.jpg");
    writeFile(text, "not a picture");
    // Two different failures come before the good picture: a path with no file, and a file whose
    // content is not what its suffix says.
    writeList(m_dir.filePath("ImgSlst1.lst"), {m_dir.filePath("gone.png"), text, good});
    TestHost host;
    TSlideshow show(host);
    show.DecodeAhead = ahead;
    show.ScreenSaverSettings.WorkFolder = m_dir.path();
    show.PrepareSlideshow();
    show.fBusy = 0;
    QCOMPARE(host.timerPeriod, 125);
    // Each skipped entry is told on the pictures category, with its reason.
    QLoggingCategory::setFilterRules(QStringLiteral("vemra.pictures=true"));
    const QStringList reasons{QStringLiteral("no such file"), QStringLiteral("not a JPEG picture")};
    for (int tick = 0; tick < 2; ++tick) {
        const QString path = tick == 0 ? m_dir.filePath("gone.png") : text;
        // An announced message that never arrives makes the test fail, so this checks that the
        // entry is logged as well as keeping the output quiet.
        QTest::ignoreMessage(QtInfoMsg,
                             qPrintable(QStringLiteral("skipped %1: %2").arg(path, reasons[tick])));
        tickWhenReady(show);
        // StepNo stays at 0 after a failure, so the very next tick goes on to the next entry and
        // no full interval is spent on an entry that cannot be shown.
        QCOMPARE(show.StepNo, 0);
        QVERIFY(!show.StepLoaded);
        QCOMPARE(show.StepPath, path);
        QCOMPARE(show.StepError, reasons[tick]);
    }
    // The filter rules hold for the whole process, so they are put back before the later tests
    // run.
    QLoggingCategory::setFilterRules(QString());
    tickWhenReady(show);
    QVERIFY(show.StepLoaded);
    QVERIFY(show.StepError.isEmpty());
    QCOMPARE(show.StepPath, good);
    QCOMPARE(show.StepNo, 1);
    // LastImageFacts is shared state that describes the picture loaded last: its size in the file,
    // and 24 bits because the opaque image was saved without alpha.
    QCOMPARE(LastImageFacts, (TImageFacts{64, 48, 24}));
}

void TestSlideshow::stepDrawsWholePictureWithoutEffect() {
    const QString red = makePicture(m_dir.filePath("red.png"), QSize(100, 50), Qt::red);
    const QString blue = makePicture(m_dir.filePath("blue.png"), QSize(10, 10), Qt::blue);
    writeList(m_dir.filePath("ImgSlst1.lst"), {red, blue});
    TestHost host;
    host.area = QSize(300, 200);
    TSlideshow show(host);
    show.ScreenSaverSettings.WorkFolder = m_dir.path();
    show.ScreenSaverSettings.postion = 0;
    show.ScreenSaverSettings.speed = 2000; // one tick a picture
    show.ScreenSaverSettings.jikan = 1;
    std::fill(std::begin(show.ScreenSaverSettings.effect),
              std::end(show.ScreenSaverSettings.effect), false);
    show.PrepareSlideshow();
    show.fBusy = 0;
    QCOMPARE(show.TicksPerImage, 1);
    tickWhenReady(show);
    // Centred in 300x200, the 100x50 picture starts at ((300 - 100) / 2, (200 - 50) / 2) = (100,
    // 75); the 10x10 one that follows starts at (145, 95), inside the same place.
    QCOMPARE(boxOf(show.Surface, qRgb(255, 0, 0)), QRect(100, 75, 100, 50));
    QCOMPARE(show.LastX, 100);
    // The next picture clears only where the last one stood.
    tickWhenReady(show);
    // The erased area is the first picture's rectangle and not the screen. The blue picture covers
    // only its middle, so red left around it would mean the erasing failed.
    QCOMPARE(show.EraseRect, (TRect{100, 75, 200, 125}));
    QVERIFY(boxOf(show.Surface, qRgb(255, 0, 0)).isNull());
    QCOMPARE(boxOf(show.Surface, qRgb(0, 0, 255)), QRect(145, 95, 10, 10));
}

void TestSlideshow::captionLeavesLaterPicturesWhole() {
    // White everywhere but a few bars, the bottom-left pixel white too: a
    // draw that leaves out the bottom-left colour would punch the picture out.
    QTemporaryDir dir;
    QStringList entries;
    for (int i = 0; i < 2; ++i) {
        QImage image(120, 80, QImage::Format_RGB32);
        image.fill(Qt::white);
        // The painter is a temporary that ends with this statement, so its drawing is finished
        // before the image is saved. The bars start at row 20, below the rows that the caption is
        // allowed to change.
        QPainter(&image).fillRect(10 + 30 * i, 20, 15, 40, i ? Qt::darkBlue : Qt::darkRed);
        entries << dir.filePath(QStringLiteral("p%1.png").arg(i));
        QVERIFY(image.save(entries.last()));
    }
    writeList(dir.filePath("ImgSlst1.lst"), entries);
    RunningShow run(dir.path(), QSize(300, 200), [](ScreenSaverSettings& s) {
        s.postion = 0;
        s.speed = 2000; // one tick a picture
        s.jikan = 1;
        s.fDispFname = 1;
        s.DispPosistion = 1; // written into the picture
        s.FontName = "DejaVu Sans";
        s.FontSize = 10;
        onlyEffect(s, 0);
    });
    // Three pictures from a list of two: the third tick shows the first file again, after captions
    // were written into both, and it has to be whole then too.
    for (int picture = 0; picture < 3; ++picture) {
        tickWhenReady(run.show);
        QVERIFY(run.show.StepLoaded);
        // The screen shows the picture pixel for pixel but for its caption,
        // in the top rows.
        const QImage shown = run.show.Surface.copy(rectOf(run.show.ImgRect));
        const QImage file = QImage(run.show.StepPath).convertToFormat(QImage::Format_RGB32);
        QCOMPARE(shown.size(), file.size());
        QRect changed;
        for (int y = 0; y < file.height(); ++y)
            for (int x = 0; x < file.width(); ++x)
                if ((shown.pixel(x, y) & 0xFFFFFF) != (file.pixel(x, y) & 0xFFFFFF))
                    changed |= QRect(x, y, 1, 1);
        // Some difference has to exist, or the caption was never written, and it has to end above
        // row 20. A hole punched into the white would reach further down and fail here.
        QVERIFY2(!changed.isEmpty() && changed.bottom() < 20,
                 qPrintable(QStringLiteral("changed %1,%2 %3x%4")
                                .arg(changed.x())
                                .arg(changed.y())
                                .arg(changed.width())
                                .arg(changed.height())));
    }
}

void TestSlideshow::palettePicturesKeepTheirColours_data() {
    // This is the colour type as PNG numbers it: 3 means indexed colours and 0 grey.
    QTest::addColumn<int>("colorType");
    QTest::addColumn<int>("depth");
    QTest::addColumn<QSize>("size");
    // Both sizes are fitted to 320x240. 320 / 97 gives 330%, so 320x201; 320 / 641 and 240 / 481
    // both round to 50%, so 320x240. Each therefore touches at least one edge of the area exactly,
    // which the test relies on.
    for (const QSize size : {QSize(97, 61), QSize(641, 481)}) {
        const QString scaled = size.width() < 320 ? "enlarged" : "reduced";
        QTest::newRow(qPrintable("8-bit palette, " + scaled)) << 3 << 8 << size;
        QTest::newRow(qPrintable("4-bit palette, " + scaled)) << 3 << 4 << size;
        QTest::newRow(qPrintable("2-bit palette, " + scaled)) << 3 << 2 << size;
        QTest::newRow(qPrintable("1-bit palette, " + scaled)) << 3 << 1 << size;
        QTest::newRow(qPrintable("4-bit grey, " + scaled)) << 0 << 4 << size;
    }
}

void TestSlideshow::palettePicturesKeepTheirColours() {
    QFETCH(int, colorType);
    QFETCH(int, depth);
    QFETCH(QSize, size);
    QTemporaryDir dir;
    const QString path = dir.filePath("palette.png");
    writeFile(path, encodePng(patterned(size), colorType, depth));
    // The colours are read back from the written file, because reducing the pattern to a palette
    // changes them.
    const std::set<QRgb> palette = coloursOf(QImage(path));
    QVERIFY(palette.size() > 1);
    writeList(dir.filePath("ImgSlst1.lst"), {path});
    RunningShow run(dir.path(), QSize(320, 240), [](ScreenSaverSettings& s) {
        s.postion = 2;
        s.StartImage = 1; // grey
        onlyEffect(s, 2);
    });
    TSlideshow& show = run.show;

    tickWhenReady(show);
    QVERIFY(show.StepLoaded);
    const QRect shown = rectOf(show.ImgRect);
    QVERIFY(QRect(0, 0, 320, 240).contains(shown));
    QVERIFY(shown.width() == 320 || shown.height() == 240);
    // Taken as a copy while the transition is still to come: the show lets its own pixels go once
    // the picture is drawn whole, and the comparison after the loop still needs them.
    const QImage picture = show.PictureImage();
    // Step 0: the grey copy of the picture as it will be shown.
    QImage grey(picture.size(), QImage::Format_RGB32);
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x) {
            const QRgb p = picture.pixel(x, y);
            // The arguments of GreyLevel go in the order blue, green, red. The expected grey is
            // worked out from the picture after scaling, so a start image toned at another size or
            // place would differ.
            grey.setPixel(x, y, ToneColor(0, GreyLevel(qBlue(p), qGreen(p), qRed(p))));
        }
    QString diff = compareImages(show.Surface.copy(shown), grey);
    QVERIFY2(diff.isEmpty(), qPrintable(diff));

    // Ticks until the last step of the transition is done. The test for 0 ends the loop if the
    // step counter has already gone back for the next picture.
    while (show.StepNo != 0 && show.StepNo <= show.EffectTicks)
        tickWhenReady(show);
    // Scaled pixel for pixel: nothing on the screen but the file's own colours.
    const std::set<QRgb> onScreen = coloursOf(show.Surface.copy(shown));
    diff = compareImages(show.Surface.copy(shown), picture);
    QVERIFY2(diff.isEmpty(), qPrintable(diff));
    // Smooth scaling would mix neighbouring pixels into colours that the file does not have, and
    // one such pixel is enough to fail here.
    for (const QRgb c : onScreen)
        QVERIFY2(palette.count(c), qPrintable(QString::number(c, 16)));
}

void TestSlideshow::transparencyStartsFromBlack_data() {
    // Again the PNG colour type: 6 and 4 carry an alpha channel, while 2 and 0 have none and need
    // one colour marked as transparent instead.
    QTest::addColumn<int>("colorType");
    QTest::addColumn<bool>("transparencyChunk");
    QTest::newRow("RGB with alpha") << 6 << false;
    QTest::newRow("grey with alpha") << 4 << false;
    QTest::newRow("RGB with a transparent colour") << 2 << true;
    QTest::newRow("grey with a transparent level") << 0 << true;
}

void TestSlideshow::transparencyStartsFromBlack() {
    // Left half opaque, right half transparent over white: the white hidden
    // under an alpha of 0, or white named as the transparent colour.
    QFETCH(int, colorType);
    QFETCH(bool, transparencyChunk);
    QImage image(64, 48, QImage::Format_ARGB32);
    // With a marked colour the right half is plain opaque white here, and it becomes transparent
    // only through the file, where white is the marked colour. Otherwise the white lies under an
    // alpha of 0.
    image.fill(transparencyChunk ? qRgba(255, 255, 255, 255) : qRgba(255, 255, 255, 0));
    QPainter(&image).fillRect(0, 0, 32, 48, QColor(200, 120, 40));
    QTemporaryDir dir;
    const QString path = dir.filePath("alpha.png");
    writeFile(path, encodePng(image, colorType, 8, transparencyChunk, qRgb(255, 255, 255)));
    // Makes sure the file really reads as transparent at that point; without this the test could
    // pass or fail for reasons that have nothing to do with the show.
    QCOMPARE(qAlpha(QImage(path).pixel(50, 10)), 0);
    writeList(dir.filePath("ImgSlst1.lst"), {path});
    for (const int startImage : {1, 2}) {
        RunningShow run(dir.path(), QSize(200, 150), [&](ScreenSaverSettings& s) {
            s.postion = 0;
            s.StartImage = startImage;
            onlyEffect(s, 3);
        });
        TSlideshow& show = run.show;
        // The corner of the centred 64x48 picture, (68, 51) on a screen of 200x150. The two points
        // checked in the loop, one of them the last pixel of the picture, lie in the transparent
        // right half.
        const QPoint at(show.ScrWidth / 2 - 32, show.ScrHeight / 2 - 24);
        for (int step = 0; step <= show.EffectTicks; ++step) {
            tickWhenReady(show);
            // Never the hidden white: black under the start image, black as shown.
            QCOMPARE(show.Surface.pixel(at + QPoint(50, 10)), qRgb(0, 0, 0));
            QCOMPARE(show.Surface.pixel(at + QPoint(63, 47)), qRgb(0, 0, 0));
        }
        // The opaque half has to be visible at the end, or a screen that stayed black would pass
        // all the checks above.
        QVERIFY(show.Surface.pixel(at + QPoint(5, 5)) != qRgb(0, 0, 0));
    }
}

void TestSlideshow::longStripShrinksToADot() {
    QTemporaryDir dir;
    const QString full = makePicture(dir.filePath("full.png"), QSize(400, 300), Qt::red);
    const QString strip = makePicture(dir.filePath("strip.png"), QSize(100000, 10), Qt::green);
    writeList(dir.filePath("ImgSlst1.lst"), {full, strip});
    RunningShow run(dir.path(), QSize(400, 300), [](ScreenSaverSettings& s) {
        s.postion = 2;
        s.speed = 2000;
        s.jikan = 1;
        onlyEffect(s, 0);
    });
    TSlideshow& show = run.show;
    tickWhenReady(show);
    // The first picture covers the whole area in red, so any part of the screen that is not
    // cleared for the dot afterwards shows.
    QCOMPARE(boxOf(show.Surface, qRgb(255, 0, 0)), QRect(0, 0, 400, 300));
    tickWhenReady(show);
    QCOMPARE(show.StepPath, strip);
    // 0.4% rounds to 0%: still fitted, to a pixel, in the middle of a cleared screen.
    QCOMPARE(QSize(show.ImgWidth, show.ImgHeight), QSize(1, 1));
    QCOMPARE(QPoint(show.DispX, show.DispY), QPoint(199, 149));
    QCOMPARE(show.EraseRect, (TRect{0, 0, 400, 300}));
    QVERIFY(boxOf(show.Surface, qRgb(255, 0, 0)).isNull());
    QCOMPARE(boxOf(show.Surface, qRgb(0, 255, 0)), QRect(199, 149, 1, 1));
}

void TestSlideshow::nextEntryIsDrawnOnePictureEarly() {
    // Decoding ahead needs the next entry while the current picture is being
    // placed, so in free random order the generator gives the next entry's
    // number before this picture's place: for a seed, another show than one
    // that draws each entry on the tick that shows it, with the same odds.
    QTemporaryDir dir;
    QStringList entries;
    for (int i = 0; i < 4; ++i)
        entries << makePicture(dir.filePath(QStringLiteral("p%1.png").arg(i)), QSize(100, 150));
    writeList(dir.filePath("ImgSlst1.lst"), entries);
    const int pictures = 12;
    // Plays through the generator's numbers without a show. With nextFirst an entry is drawn
    // before the loop and then one ahead in each round, before x; without it, entry and x
    // alternate. The same seed thus gives two different series.
    const auto sequence = [&](bool nextFirst) {
        platform::seedRandom(5);
        int last = 0;
        // Draws again while the entry equals the last one. As last starts at 0, the first pick is
        // never entry 0, the rule that freeRandomNeverRepeats checks on the show itself.
        const auto nextIndex = [&] {
            int r;
            do
                r = platform::nextRandom() % 4;
            while (r == last);
            return last = r;
        };
        QList<QPair<int, int>> shown; // entry, x
        int next = nextFirst ? nextIndex() : -1;
        for (int k = 0; k < pictures; ++k) {
            const int entry = nextFirst ? next : nextIndex();
            if (nextFirst)
                next = nextIndex();
            shown << qMakePair(entry, platform::nextRandom() % (320 - 100));
        }
        return shown;
    };
    const QList<QPair<int, int>> early = sequence(true), onItsTick = sequence(false);
    // If the two series happened to agree for this seed, the comparison at the end could not tell
    // which order the show uses.
    QVERIFY(early != onItsTick);

    // The seed has to be fixed before the show is built, because its constructor prepares it. It
    // is released straight afterwards so that later shows are not tied to it.
    platform::setFixedSeed(5);
    RunningShow run(dir.path(), QSize(320, 150), [](ScreenSaverSettings& s) {
        s.order = 1;
        s.fUseRandTbl = 0;
        s.postion = 1; // random x; the picture is as high as the screen, so no y is drawn
        s.speed = 2000;
        s.jikan = 1;
        onlyEffect(s, 0);
    });
    platform::setFixedSeed(std::nullopt);
    QList<QPair<int, int>> seen;
    for (int k = 0; k < pictures; ++k) {
        tickWhenReady(run.show);
        seen << qMakePair(int(entries.indexOf(run.show.StepPath)), run.show.DispX);
    }
    QCOMPARE(seen, early);
}

void TestSlideshow::captionIsRedrawnOnlyWhenWiped() {
    QTemporaryDir dir;
    writeList(dir.filePath("ImgSlst1.lst"),
              {makePicture(dir.filePath("a.png"), QSize(64, 48), Qt::darkRed)});
    RunningShow run(dir.path(), QSize(320, 240), [](ScreenSaverSettings& s) {
        s.postion = 0;
        s.fDispFname = 1;
        s.DispPosistion = 0; // under the picture, on the screen
        s.FontName = "DejaVu Sans";
        s.FontSize = 10;
        s.FontColor = 0x0000FF00; // pure green
        onlyEffect(s, 2);
    });
    TSlideshow& show = run.show;
    tickWhenReady(show);
    // Goes past the last step of the transition, so the ticks that follow belong to the time the
    // finished picture just stands.
    while (show.StepNo <= show.EffectTicks && show.StepNo != 0)
        show.Timer1Timer();
    const QRect caption = boxOf(show.Surface, qRgb(0, 255, 0));
    QVERIFY(!caption.isEmpty());
    // Keeps the caption's pixels, so that the one written again can be compared in shape and not
    // only in its outline.
    const QImage written = show.Surface.copy(caption);
    // Nothing drew over it: the tick leaves the screen alone.
    run.host.presented.clear();
    show.Timer1Timer();
    QVERIFY(run.host.presented.isEmpty());
    // A repaint wipes the surface: the next tick writes the caption again.
    show.Surface.fill(Qt::black);
    show.Timer1Timer();
    QCOMPARE(boxOf(show.Surface, qRgb(0, 255, 0)), caption);
    QCOMPARE(show.Surface.copy(caption), written);
    // Exactly one area is handed to the host for the rewrite, and it has to cover the caption, or
    // part of it would stay unseen until something else is presented.
    QCOMPARE(run.host.presented.size(), 1);
    QVERIFY(run.host.presented.first().contains(caption));
}

void TestSlideshow::nextDecodeWaitsForTheTransition_data() {
    QTest::addColumn<int>("jikan");
    QTest::addColumn<int>("share");
    QTest::addColumn<int>("effect");
    // Whether the request for the next picture is held back after the first tick. With 40 ticks
    // and a transition to tick 24, 40 - 24 - 1 = 15 ticks or 1875 ms remain; with 8 and 5 it is 2
    // ticks, 250 ms.
    QTest::addColumn<bool>("held");
    // 40 ticks of 125 ms, the transition to tick 24: 1.9 s left after it.
    QTest::newRow("5 s, transition two thirds") << 5 << 66 << 2 << true;
    // 8 ticks, the transition to tick 5: 250 ms left, too short to wait for.
    QTest::newRow("1 s, transition nine tenths") << 1 << 90 << 2 << false;
    // Drawn whole on its first tick: nothing to wait for.
    QTest::newRow("no transition") << 5 << 66 << 0 << false;
}

void TestSlideshow::nextDecodeWaitsForTheTransition() {
    QFETCH(int, jikan);
    QFETCH(int, share);
    QFETCH(int, effect);
    QFETCH(bool, held);
    QTemporaryDir dir;
    const QStringList entries = {
        makePicture(dir.filePath("a.png"), QSize(64, 48), Qt::darkRed),
        makePicture(dir.filePath("b.png"), QSize(64, 48), Qt::darkBlue),
    };
    writeList(dir.filePath("ImgSlst1.lst"), entries);
    RunningShow run(dir.path(), QSize(320, 240), [&](ScreenSaverSettings& s) {
        s.jikan = jikan;
        s.KoukaRitu = share;
        s.postion = 0;
        onlyEffect(s, effect);
    });
    TSlideshow& show = run.show;
    tickWhenReady(show);
    QCOMPARE(show.StepPath, entries[0]);
    // While the first picture enters, the second is asked for but, where
    // there is time after the transition, not yet decoded: never two at once.
    QCOMPARE(show.NextPictureHeld(), held);
    // Drawn whole at once, a picture has no further use for its pixels and they are gone after the
    // first tick; during a transition they have to stay.
    QCOMPARE(show.PictureImage().isNull(), effect == 0);
    // Without an effect the first tick already leaves StepNo above 0, so both loops that use this
    // limit run no further ticks.
    const int lastStep = effect == 0 ? 0 : show.EffectTicks;
    while (show.StepNo <= lastStep && show.StepNo != 0) {
        QVERIFY(!show.PictureImage().isNull());
        show.Timer1Timer();
    }
    // Drawn whole: its pixels are gone, its place and size stay, and the
    // decode of the next picture is under way.
    QVERIFY(show.PictureImage().isNull());
    // A 64x48 picture centred in 320x240 starts at (128, 96). The rectangle is read after the
    // pixels were released, so it must not be worked out from them.
    QCOMPARE(show.ImgRect, (TRect{128, 96, 192, 144}));
    QVERIFY(!show.NextPictureHeld());
    // Runs out the first picture's time; the counter at 0 means that the next tick takes a new
    // entry.
    while (show.StepNo != 0)
        show.Timer1Timer();
    tickWhenReady(show);
    QVERIFY(show.StepLoaded);
    QCOMPARE(show.StepPath, entries[1]);
    while (show.StepNo <= lastStep && show.StepNo != 0)
        show.Timer1Timer();
    QCOMPARE(show.Surface.pixel(160, 120), QColor(Qt::darkBlue).rgb());
}

void TestSlideshow::decodingThreadShowsWhatTheTickWould_data() {
    QTest::addColumn<int>("order");
    QTest::addColumn<int>("randomTable");
    QTest::addColumn<int>("placement");
    QTest::newRow("list order, fitted when too big") << 0 << 0 << 3;
    QTest::newRow("shuffled table, random place") << 1 << 1 << 1;
    QTest::newRow("free random, always fitted") << 1 << 0 << 2;
}

// Both runs choose the next entry one picture early, as decoding ahead
// needs; what is compared is the worker thread against decoding on the tick,
// not against a show that chooses each entry on the tick that shows it (see
// nextEntryIsDrawnOnePictureEarly).
void TestSlideshow::decodingThreadShowsWhatTheTickWould() {
    QFETCH(int, order);
    QFETCH(int, randomTable);
    QFETCH(int, placement);
    QTemporaryDir dir;
    QStringList entries;
    const QList<QSize> sizes{{640, 480}, {200, 100}, {500, 300}, {90, 400}, {321, 241}, {48, 32}};
    for (int i = 0; i < sizes.size(); ++i) {
        const QString path =
            dir.filePath(QStringLiteral("p%1.%2").arg(i).arg(i % 2 ? "png" : "jpg"));
        QVERIFY(patterned(sizes[i]).save(path));
        entries << path;
    }
    entries.insert(2, dir.filePath("missing.png"));
    writeList(dir.filePath("ImgSlst1.lst"), entries);

    // What a tick leaves behind, with the screen as a hash so that 90 ticks need no 90 images. The
    // defaulted comparison covers every field, so a field added here is compared without further
    // code.
    struct Tick {
        QString path;
        bool loaded;
        int step, x, y, w, h, effect;
        size_t surface;
        bool operator==(const Tick&) const = default;
    };
    const auto run = [&](bool ahead) {
        TestHost host;
        host.area = QSize(320, 240);
        TSlideshow show(host);
        show.DecodeAhead = ahead;
        ScreenSaverSettings& s = show.ScreenSaverSettings;
        s.WorkFolder = dir.path();
        s.order = order;
        s.fUseRandTbl = randomTable;
        s.postion = placement;
        s.StartImage = 5;
        s.jikan = 1;
        // Set before PrepareSlideshow in both runs, so that they draw the same numbers; without it
        // their entries and places would differ for reasons that have nothing to do with decoding.
        platform::setFixedSeed(7);
        show.PrepareSlideshow();
        show.fBusy = 0;
        std::vector<Tick> ticks;
        // An interval of one second is 8 ticks of 125 ms, so 90 ticks run through about eleven
        // pictures, enough to pass the end of the list of seven and to meet the missing entry.
        for (int t = 0; t < 90; ++t) {
            tickWhenReady(show);
            ticks.push_back(
                {show.StepPath, show.StepLoaded, show.StepNo, show.DispX, show.DispY, show.ImgWidth,
                 show.ImgHeight, show.EffectType,
                 qHashBits(show.Surface.constBits(), size_t(show.Surface.sizeInBytes()))});
        }
        return ticks;
    };
    const std::vector<Tick> onTick = run(false);
    const std::vector<Tick> ahead = run(true);
    for (size_t t = 0; t < onTick.size(); ++t) {
        const Tick& a = ahead[t];
        const Tick& b = onTick[t];
        // The message names path, place, size and effect only. If its two sides look the same, the
        // difference lies in the loaded flag, the step number or the hash of the screen.
        QVERIFY2(a == b,
                 qPrintable(
                     QStringLiteral(
                         "tick %1: %2 at %3,%4 %5x%6 effect %7 vs %8 at %9,%10 %11x%12 effect %13")
                         .arg(t)
                         .arg(QFileInfo(a.path).fileName())
                         .arg(a.x)
                         .arg(a.y)
                         .arg(a.w)
                         .arg(a.h)
                         .arg(a.effect)
                         .arg(QFileInfo(b.path).fileName())
                         .arg(b.x)
                         .arg(b.y)
                         .arg(b.w)
                         .arg(b.h)
                         .arg(b.effect)));
    }
    // The run saw several pictures and the missing one.
    std::set<QString> shown;
    // Guards the comparison itself: two runs that both showed nothing would agree as well.
    for (const Tick& t : onTick)
        if (t.loaded)
            shown.insert(t.path);
    QVERIFY(shown.size() >= 4);
    QVERIFY(std::any_of(onTick.begin(), onTick.end(),
                        [](const Tick& t) { return t.path.endsWith("missing.png"); }));
}

void TestSlideshow::waitingTicksLoseNothing() {
    // Pictures big enough that decoding takes several ticks' worth of time
    // here; the checks hold however fast the machine is.
    QTemporaryDir dir;
    const QString first = dir.filePath("first.png"), second = dir.filePath("second.png");
    QVERIFY(patterned(QSize(3000, 2000)).save(first));
    QVERIFY(patterned(QSize(2000, 3000)).save(second));
    writeList(dir.filePath("ImgSlst1.lst"), {first, second});
    TestHost host;
    host.area = QSize(300, 200);
    TSlideshow show(host);
    show.ScreenSaverSettings.WorkFolder = dir.path();
    show.ScreenSaverSettings.postion = 2;
    show.ScreenSaverSettings.jikan = 1;
    show.PrepareSlideshow();
    show.fBusy = 0;
    QStringList shown;
    // The limit of 2000 ticks ends the test if a decode never finishes. With 5 ms of sleep for
    // each waiting tick it allows about ten seconds of waiting.
    for (int t = 0; t < 2000 && shown.size() < 3; ++t) {
        const QImage before = show.Surface;
        show.Timer1Timer();
        // A tick that finds the picture not yet decoded must change nothing: the step stays at 0,
        // no entry is reported and the screen keeps its pixels, so the picture starts its full
        // transition when it arrives.
        if (show.StepWaiting) {
            QCOMPARE(show.StepNo, 0);
            QVERIFY(show.StepPath.isEmpty());
            QCOMPARE(show.Surface, before);
            QThread::msleep(5);
        }
        // StepLoaded is true only on the tick that takes up a new picture, so each showing adds
        // one name. A picture skipped or taken twice while waiting would break the expected order.
        if (show.StepLoaded)
            shown << QFileInfo(show.StepPath).fileName();
    }
    QCOMPARE(shown, (QStringList{"first.png", "second.png", "first.png"}));
}

void TestSlideshow::preparedAtFittedSize_data() {
    QTest::addColumn<QString>("file");
    QTest::addColumn<int>("placement");
    // 400 / 1600 and 300 / 1200 both give 25%. For small.jpg the ratios are 200% and 300%; the
    // smaller one counts and gives 400x200. Placement 3 leaves it alone because it already fits.
    QTest::addColumn<QSize>("expected");
    QTest::newRow("JPEG fitted") << "big.jpg" << 2 << QSize(400, 300);
    QTest::newRow("PNG fitted") << "big.png" << 2 << QSize(400, 300);
    QTest::newRow("JPEG too big, fitted") << "big.jpg" << 3 << QSize(400, 300);
    QTest::newRow("JPEG centred keeps its size") << "big.jpg" << 0 << QSize(1600, 1200);
    QTest::newRow("JPEG random place keeps its size") << "big.jpg" << 1 << QSize(1600, 1200);
    QTest::newRow("small JPEG is not fitted") << "small.jpg" << 3 << QSize(200, 100);
    QTest::newRow("small JPEG stretched") << "small.jpg" << 2 << QSize(400, 200);
}

void TestSlideshow::preparedAtFittedSize() {
    QFETCH(QString, file);
    QFETCH(int, placement);
    QFETCH(QSize, expected);
    // Calls the preparation directly, with neither a show nor a thread, so that its result can be
    // examined before anything is drawn.
    vemra::PictureRequest request;
    request.path = fittingPicture(file);
    QVERIFY(!request.path.isEmpty());
    request.screenWidth = 400;
    request.screenHeight = 300;
    request.placement = placement;
    request.greyCopy = true;
    const vemra::PreparedPicture prepared = vemra::preparePicture(request);
    QVERIFY(prepared.loaded);
    const QSize own = file.startsWith("big") ? QSize(1600, 1200) : QSize(200, 100);
    // The facts describe the file, whatever size it was decoded at.
    QCOMPARE(QSize(prepared.facts.Width, prepared.facts.Height), own);
    QCOMPARE(prepared.picture.size(), expected);
    // Three sizes have to agree: the one the picture reports, its screen copy and its grey copy. A
    // copy left at the file's size would not line up with the others during a transition.
    QCOMPARE(prepared.picture.display.size(), expected);
    const Bitmap& grey = prepared.picture.greyCopy;
    QCOMPARE(QSize(grey.width(), grey.height()), expected);
    QCOMPARE(prepared.facts.BitCount, 24);
    // Held once: a true-colour picture keeps no bitmap beside its screen copy.
    QVERIFY(prepared.picture.bitmap.empty());

    // Decoded smaller or not, the picture is the file's picture at that size
    // (a shifted or cropped one differs by tens of levels on this pattern).
    const QImage reference =
        QImage(request.path).scaled(expected, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    double difference = 0;
    for (int y = 0; y < expected.height(); ++y)
        for (int x = 0; x < expected.width(); ++x) {
            const QRgb a = prepared.picture.display.pixel(x, y), b = reference.pixel(x, y);
            difference += std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) +
                          std::abs(qBlue(a) - qBlue(b));
        }
    // The mean difference of a colour channel over all pixels, in levels from 0 to 255. The limit
    // of 8 leaves room for JPEG losses and for another smoothing method, but not for a picture out
    // of place.
    difference /= 3.0 * expected.width() * expected.height();
    QVERIFY2(difference < 8.0, qPrintable(QString::number(difference)));
}

void TestSlideshow::heldOnceAndScaledAlike_data() {
    QTest::addColumn<QImage>("image");
    QTest::addColumn<PixelFormat>("format");
    // Whether the bitmap stays beside the screen copy. True-colour pictures drop it to save
    // memory; those of 16 bits and fewer keep it.
    QTest::addColumn<bool>("bitmapKept");
    QTest::addColumn<int>("tolerance"); // smooth scaling may round differently by layout

    const QImage photo = patterned(QSize(64, 48));
    QTest::newRow("24-bit") << photo.convertToFormat(QImage::Format_BGR888) << PixelFormat::pf24bit
                            << false << 1;
    QTest::newRow("32-bit") << photo << PixelFormat::pf32bit << false << 0;
    QImage translucent = photo.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < translucent.height(); ++y)
        for (int x = 0; x < translucent.width(); ++x) {
            const QRgb c = translucent.pixel(x, y);
            // Alpha rises by 8 with each column and starts again at 0 in column 32: x = 31 gives
            // 248. Fully transparent and nearly opaque pixels thus stand side by side, which is
            // hard on smoothing.
            translucent.setPixel(x, y, qRgba(qRed(c), qGreen(c), qBlue(c), (x * 8) & 0xFF));
        }
    QTest::newRow("32-bit with alpha") << translucent << PixelFormat::pf32bit << false << 2;
    // 16 bits keep theirs too: no start image is toned from them, and one
    // toned from the screen copy would appear where black belongs.
    QTest::newRow("16-bit") << photo.convertToFormat(QImage::Format_RGB16) << PixelFormat::pf16bit
                            << true << 0;
    // Indexed pictures keep their bitmap: its colour table, and scaling pixel
    // for pixel, which the screen copy could not give.
    QTest::newRow("8-bit") << photo.convertToFormat(QImage::Format_Indexed8, Qt::ThresholdDither)
                           << PixelFormat::pf8bit << true << 0;
    QTest::newRow("1-bit") << photo.convertToFormat(QImage::Format_Mono, Qt::ThresholdDither)
                           << PixelFormat::pf1bit << true << 0;
}

void TestSlideshow::heldOnceAndScaledAlike() {
    QFETCH(QImage, image);
    QFETCH(PixelFormat, format);
    QFETCH(bool, bitmapKept);
    QFETCH(int, tolerance);
    Bitmap original;
    original.assign(image, format);
    ShownPicture picture;
    // The picture gets a bitmap of its own, while original stays whole and serves as the reference
    // for everything below, since making the screen copy may empty the picture's bitmap.
    picture.bitmap = original;
    const QImage& display = ScreenCopyOf(picture);
    QVERIFY2(compareImages(display, DisplayImageOf(original)).isEmpty(), "screen copy");
    QCOMPARE(picture.bitmap.empty(), !bitmapKept);
    QCOMPARE(picture.size(), image.size());
    if (bitmapKept)
        QCOMPARE(picture.bitmap.colorTable(), original.colorTable());

    // The start image is toned from what is held as from the bitmap, or from
    // neither.
    Bitmap toned, tonedFromBitmap;
    const bool madeFromHeld =
        ImageLoader->MakeTonedCopy(toned, StartImageSource(picture.bitmap, picture.display), 0);
    const bool madeFromBitmap = ImageLoader->MakeTonedCopy(
        tonedFromBitmap, StartImageSource(original, DisplayImageOf(original)), 0);
    // Both attempts have to agree on whether a toned copy can be made at all, as 16-bit pictures
    // are expected to give none; the pixels are compared only where there is one.
    QCOMPARE(madeFromHeld, madeFromBitmap);
    if (madeFromHeld)
        QVERIFY(compareImages(toned.image(), tonedFromBitmap.image()).isEmpty());

    // Scaled in whichever form it is held, the picture looks as its bitmap
    // scaled would: a window resized between decode and display.
    picture.greyCopy = tonedFromBitmap;
    const QSize size(40, 30);
    QVERIFY(ScaleShownPicture(picture, size));
    Bitmap scaled = original;
    QVERIFY(ScaleBitmap(scaled, size));
    QCOMPARE(picture.size(), size);
    QVERIFY(picture.greyCopy.empty());
    const QString differs = compareImages(picture.display, DisplayImageOf(scaled), {tolerance, 0});
    QVERIFY2(differs.isEmpty(), qPrintable(differs));
    // Scaling must not change the form in which the picture is held, so a second scaling can work
    // the same way as the first.
    QCOMPARE(picture.bitmap.empty(), !bitmapKept);
}

void TestSlideshow::emptyListWarns_data() {
    QTest::addColumn<int>("howtosel");
    // An empty list writes a file with no entries, which is a different case from having no file
    // at all.
    QTest::addColumn<QStringList>("folders"); // "<none>": no folder list file
    QTest::addColumn<int>("warnings");
    QTest::newRow("folder mode, empty list file") << 1 << QStringList() << 1;
    QTest::newRow("folder mode, no list file") << 1 << QStringList{"<none>"} << 1;
    QTest::newRow("folder mode, only bad folders") << 1 << QStringList{"/nonexistent/x", ""} << 1;
    // howtosel 0 reads the picture list ImgSlst1.lst, which this test never writes, while howtosel
    // 1 scans the folders named in ImgSlst2.lst.
    QTest::newRow("file mode, no list file") << 0 << QStringList{"<none>"} << 1;
}

void TestSlideshow::emptyListWarns() {
    QFETCH(int, howtosel);
    QFETCH(QStringList, folders);
    QFETCH(int, warnings);
    QTemporaryDir dir;
    if (folders != QStringList{"<none>"})
        writeList(dir.filePath("ImgSlst2.lst"), folders);
    TestHost host;
    TSlideshow show(host);
    show.ScreenSaverSettings.WorkFolder = dir.path();
    show.ScreenSaverSettings.howtosel = howtosel;
    show.PrepareSlideshow();
    // Preparing the show gives one warning, however many folders turned out to be bad.
    QCOMPARE(host.warnings, warnings);
    QCOMPARE(show.ImgCount, 0);
    show.fBusy = 0;
    show.Timer1Timer(); // nothing to show: the step returns at once
    QCOMPARE(show.StepNo, 0);
}

// The class is declared in a .cpp file, so the code generated for its slots has to be included
// here as well. The tests defined further down still run, because they are declared in the class.
QTEST_MAIN(TestSlideshow)
#include "tst_slideshow.moc"

void TestSlideshow::failedEntryCostsOneTick_data() {
    QTest::addColumn<QByteArray>("content"); // empty: the files do not exist
    QTest::newRow("missing files") << QByteArray();
    QTest::newRow("files that are no pictures") << QByteArray("not a picture");
}

void TestSlideshow::failedEntryCostsOneTick() {
    QFETCH(QByteArray, content);
    QTemporaryDir dir;
    const QString first = makePicture(dir.filePath("first.png"), QSize(64, 48), Qt::darkRed);
    const QString second = makePicture(dir.filePath("second.png"), QSize(64, 48), Qt::darkBlue);
    QStringList entries{first};
    // Enough bad entries in a row that a delay of even one extra tick for each would be plain in
    // the final count.
    const int failing = 20;
    for (int i = 0; i < failing; ++i) {
        entries << dir.filePath(QStringLiteral("bad%1.bmp").arg(i));
        if (!content.isEmpty())
            writeFile(entries.last(), content);
    }
    entries << second;
    writeList(dir.filePath("ImgSlst1.lst"), entries);
    // A short transition and a long stand after it: the decode after a
    // picture that enters waits for its transition's end.
    RunningShow run(dir.path(), QSize(320, 240), [](ScreenSaverSettings& s) {
        // Two seconds at 50 ms make 40 ticks, and a share of 10% leaves the transition its
        // shortest length of 2 ticks. The decode held back for the transition therefore starts
        // early in the picture's time.
        s.jikan = 2;
        s.speed = 50;
        s.KoukaRitu = 10;
        s.postion = 0;
        onlyEffect(s, 2);
    });
    TSlideshow& show = run.show;
    // As on the real clock, with every decode done within a tick's time: a
    // tick finds a picture missing only if its decode had not started.
    QList<int> loadedAt;
    for (int tick = 0; tick < 400 && loadedAt.size() < 2; ++tick) {
        // Takes the speed of the machine out of the count: each tick finds a decode that was
        // started already finished, so only one that started too late can cost a tick.
        while (show.DecodingNow())
            QThread::msleep(1);
        show.Timer1Timer();
        if (show.StepLoaded)
            loadedAt << tick;
    }
    QCOMPARE(loadedAt.size(), 2);
    // The first picture keeps its full 40 ticks and each of the 20 bad entries takes one, so the
    // second one loads 60 ticks after the first.
    QCOMPARE(loadedAt[1] - loadedAt[0], show.TicksPerImage + failing);
}

void TestSlideshow::pictureIsWholeOnItsLastTick_data() {
    QTest::addColumn<int>("jikan");
    QTest::addColumn<int>("speed");
    QTest::addColumn<int>("effect");
    // The expected TicksPerImage, which may be zero or negative: the interval is used as it
    // stands.
    QTest::addColumn<int>("ticks");
    // One tick a picture: only the transition's first step would run.
    QTest::newRow("1 tick, stripes") << 1 << 1000 << 2 << 1;
    QTest::newRow("1 tick, cells") << 1 << 2000 << 1 << 1;
    QTest::newRow("1 tick, fade") << 1 << 1000 << 7 << 1;
    // Two ticks: the transition would stop after its first stage.
    QTest::newRow("2 ticks, ellipse") << 1 << 500 << 9 << 2;
    QTest::newRow("2 ticks, cells") << 2 << 1000 << 1 << 2;
    // No tick at all from the interval of a hand-edited file.
    QTest::newRow("0 s, stripes") << 0 << 125 << 3 << 0;
    // Rounding up by integer division gives (-5000 + 124) / 125 = -39 and not -40, because the
    // division cuts towards zero.
    QTest::newRow("negative seconds, star") << -5 << 125 << 13 << -39;
}

void TestSlideshow::pictureIsWholeOnItsLastTick() {
    QFETCH(int, jikan);
    QFETCH(int, speed);
    QFETCH(int, effect);
    QFETCH(int, ticks);
    QTemporaryDir dir;
    const QString path = dir.filePath("pattern.png");
    const QImage picture = patterned(QSize(96, 64));
    QVERIFY(picture.save(path));
    writeList(dir.filePath("ImgSlst1.lst"), {path});
    RunningShow run(dir.path(), QSize(320, 240), [&](ScreenSaverSettings& s) {
        s.jikan = jikan;
        s.speed = speed;
        s.postion = 0;
        s.StartImage = 2; // a toned start image, which would otherwise stay
        onlyEffect(s, effect);
    });
    TSlideshow& show = run.show;
    QCOMPARE(show.TicksPerImage, ticks);
    // The list has one entry, so the second round shows the same picture again and checks that
    // ending a transition early leaves nothing behind that spoils the next one.
    for (int shown = 0; shown < 2; ++shown) {
        tickWhenReady(show);
        QVERIFY(show.StepLoaded);
        // With one tick or fewer the step is already back at 0 and nothing runs here, so the tick
        // that loads the picture also has to finish it.
        while (show.StepNo != 0)
            show.Timer1Timer();
        // The comparison is with the source image itself. It is converted to the format of the
        // surface first, because images in different formats can compare unequal.
        QCOMPARE(show.Surface.copy(rectOf(show.ImgRect)),
                 picture.convertToFormat(show.Surface.format()));
        // Drawn whole, nothing draws from its pixels again.
        QVERIFY(show.PictureImage().isNull());
    }
}

void TestSlideshow::folderScanLeavesOutHiddenAndThumbnailFiles() {
    QTemporaryDir dir;
    // A folder the user chose is scanned even when its own name is hidden.
    const QString root = dir.filePath(".pictures");
    // One of these folders is named photo.jpg, like a picture. It lies inside a thumbnail folder,
    // so neither it nor the file in it may be listed.
    for (const char* folder :
         {"/.thumbnails/normal", "/@eaDir/photo.jpg", "/trip/.cache", "/trip/@eaDir"})
        QVERIFY(QDir().mkpath(root + folder));
    // Ten pictures that would all load, so only their names and folders can keep them out.
    // /trip/@eaDir.png merely begins like the thumbnail folder and has to stay in.
    for (const char* name :
         {"/photo.jpg", "/.thumbnails/normal/0a1b2c.png", "/@eaDir/photo.jpg/SYNOPHOTO_THUMB_S.jpg",
          "/._photo.jpg", "/.hidden.png", "/trip/beach.png", "/trip/._beach.png",
          "/trip/.cache/beach.png", "/trip/@eaDir/SYNOPHOTO_THUMB_M.jpg", "/trip/@eaDir.png"})
        QVERIFY(!makePicture(root + name, QSize(8, 8)).isEmpty());
    writeList(dir.filePath("ImgSlst2.lst"), {root});
    RunningShow run(dir.path(), QSize(320, 240), [](ScreenSaverSettings& s) {
        s.howtosel = 1;
        s.order = 0;
    });
    // photo.jpg comes first because the *.jp* pattern runs over the whole tree before *.png does;
    // then @ sorts before b. Order 0 keeps the list as the scan made it.
    QCOMPARE(run.show.ImgList, (QStringList{root + "/photo.jpg", root + "/trip/@eaDir.png",
                                            root + "/trip/beach.png"}));
}

void TestSlideshow::namesThatAreNotUtf8AreShown_data() {
    QTest::addColumn<bool>("folderMode");
    QTest::addColumn<QList<QByteArray>>("onDisk");
    QTest::addColumn<QList<QByteArray>>("listed"); // in the list file, after a missing entry
    QTest::addColumn<QByteArray>("missing");
    QTest::addColumn<QString>("logged");  // how the missing entry is named in the log
    QTest::addColumn<QString>("caption"); // of the first picture on disk
    // Latin-1 and Shift-JIS names, as old archives hold them.
    const QList<QByteArray> names{"caf\xe9.png", "\x8e\xca\x90\x5e.png"};
    QTest::newRow("found by the folder scan")
        << true << names << QList<QByteArray>{} << QByteArray() << QString()
        << QStringLiteral("caf\uFFFD.png");
    // The byte 0xE9 could begin a Shift-JIS pair, but a dot (0x2E) cannot be its second byte, so
    // this list does not read as Shift-JIS. The log then shows the byte as \xe9, and the caption
    // shows a replacement mark.
    QTest::newRow("named in the list file")
        << false << names << names << QByteArray("gon\xe9.png") << QStringLiteral("gon\\xe9.png")
        << QStringLiteral("caf\uFFFD.png");
    // Every line reads as Shift-JIS, so the list is taken as such: the
    // names on disk are still found by their bytes.
    QTest::newRow("list that reads as Shift-JIS, names on disk not")
        << false << QList<QByteArray>{"caf\xe9s.png", "\x8e\xca\x90\x5e.png"}
        << QList<QByteArray>{"caf\xe9s.png", "\x8e\xca\x90\x5e.png"} << QByteArray("gon\xe9s.png")
        << QStringLiteral("gon\u99f8.png") << QStringLiteral("caf\uFFFDs.png");
    // A Shift-JIS list from another system, naming files stored in UTF-8.
    QTest::newRow("Shift-JIS list, names on disk in UTF-8")
        << false << QList<QByteArray>{"caf\xe3\x81\x82.png", "\xe5\x86\x99\xe7\x9c\x9f.png"}
        << QList<QByteArray>{"caf\x82\xa0.png", "\x8e\xca\x90\x5e.png"} << QByteArray() << QString()
        << QStringLiteral("caf\u3042.png");
}

void TestSlideshow::namesThatAreNotUtf8AreShown() {
    QFETCH(bool, folderMode);
    QFETCH(QList<QByteArray>, onDisk);
    QFETCH(QList<QByteArray>, listed);
    QFETCH(QByteArray, missing);
    QFETCH(QString, logged);
    QFETCH(QString, caption);
    QTemporaryDir dir;
    const QByteArray folder = QFile::encodeName(dir.path());
    QByteArray png;
    {
        // The picture is encoded into memory once, so that its bytes can be written below by plain
        // system calls under names that need not be valid text.
        QBuffer buffer(&png);
        QVERIFY(buffer.open(QIODevice::WriteOnly));
        QVERIFY(patterned(QSize(32, 24)).save(&buffer, "PNG"));
    }
    // QTemporaryDir cannot name these files to remove them.
    const auto removeNames = qScopeGuard([&] {
        // Declared after dir, so it runs before dir is destroyed, and the folder has no such file
        // left when it is removed. It also runs when a check ends the test early. It holds onDisk
        // by reference, so sorting that list later does no harm.
        for (const QByteArray& name : onDisk)
            ::unlink((folder + '/' + name).constData());
    });
    for (const QByteArray& name : onDisk) {
        const QByteArray path = folder + '/' + name;
        // The raw call takes the name as bytes, with no conversion through QString that could
        // alter them. O_EXCL makes the test fail if two names of a row turn out to be the same
        // file.
        const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        QVERIFY(fd >= 0);
        QCOMPARE(::write(fd, png.constData(), size_t(png.size())), ssize_t(png.size()));
        ::close(fd);
    }
    QByteArray list;
    // The missing entry goes first, so the very first tick meets it. The lines end in CR and LF,
    // which the reader has to strip, or no name would match.
    if (!missing.isEmpty())
        list += folder + '/' + missing + "\r\n";
    for (const QByteArray& name : listed)
        list += folder + '/' + name + "\r\n";
    // In folder mode the names appear in no list at all; they come from reading the folder.
    if (folderMode)
        writeFile(dir.filePath("ImgSlst2.lst"), folder + "\r\n");
    else
        writeFile(dir.filePath("ImgSlst1.lst"), list);
    RunningShow run(dir.path(), QSize(320, 240), [&](ScreenSaverSettings& s) {
        s.howtosel = folderMode ? 1 : 0;
        s.order = 0;
        s.fDispFname = 1;
        s.fNowTime = 0;
        s.jikan = 1;
    });
    TSlideshow& show = run.show;
    if (!missing.isEmpty()) {
        // A missing one is logged; its bytes that are not text show as \xNN.
        QLoggingCategory::setFilterRules(QStringLiteral("vemra.pictures=true"));
        // The bytes of the name that are not text have to come through in readable form; the
        // expected text differs from row to row with the way the list was read.
        QTest::ignoreMessage(
            QtInfoMsg,
            qPrintable(QStringLiteral("skipped %1/%2: no such file").arg(dir.path(), logged)));
        tickWhenReady(show);
        QLoggingCategory::setFilterRules(QString());
        QVERIFY(!show.StepLoaded);
    }
    QList<QByteArray> shown;
    QStringList captions;
    // Two pictures at 8 ticks each are through long before tick 100; the limit only ends the loop
    // when one of them is never shown.
    for (int t = 0; t < 100 && shown.size() < onDisk.size(); ++t) {
        tickWhenReady(show);
        if (show.StepLoaded) {
            // Turned back into bytes, the path has to give exactly the name on disk. The folder
            // and the slash after it are cut off by their length in bytes.
            shown << encodeFileName(show.StepPath).mid(folder.size() + 1);
            captions << show.InfoText;
        }
    }
    // Both lists are sorted because this test is about which files are shown; the order in which a
    // scan returns them is left to other tests.
    std::sort(shown.begin(), shown.end());
    std::sort(onDisk.begin(), onDisk.end());
    QCOMPARE(shown, onDisk);
    // The caption shows what can be read, and a mark for each other byte.
    QVERIFY2(captions.contains(caption), qPrintable(captions.join('|')));
}
