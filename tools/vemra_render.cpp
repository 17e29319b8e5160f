// vemra-render: the slideshow without a window. Runs the real engine tick by
// tick on an off-screen surface and a simulated clock, writing frames and a
// JSON log, for tests, benchmarks and anyone who wants the frames of a show.
#include "images/Imgcont1.h"
#include "platform/Clock.h"
#include "platform/JapaneseDesktop.h"
#include "settings/SettingsStore.h"
#include "slideshow/Slideshow.h"
#include "tools/SimulatedPlayer.h"

#include <QCommandLineParser>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>
#include <set>
#include <thread>

namespace {

// Ends the program with status 2, which keeps bad arguments apart from the status 1 of a frame
// that cannot be written. As it never returns, callers can use the checked value straight after
// the test.
[[noreturn]] void usageError(const QString& message) {
    std::fprintf(stderr, "vemra-render: %s\n", qPrintable(message));
    std::exit(2);
}

// Answers the show's questions about screen and depth with fixed values and hands it the simulated
// player. StartTimer does nothing because main calls Timer1Timer itself, and Present does nothing
// because main reads finished frames from show.Surface. Warnings go to standard error, which keeps
// them out of a log on standard output.
class RenderHost : public SlideshowHost {
public:
    RenderHost(QSize screen, int depth, qint64 trackMs, std::function<qint64()> clockMs)
        : m_screen(screen)
        , m_depth(depth)
        , m_player(trackMs, std::move(clockMs)) {}

    TRect DrawingArea() override { return {0, 0, m_screen.width(), m_screen.height()}; }
    QSize SurfaceSize() override { return m_screen; }
    int ScreenDepth() override { return m_depth; }
    void PrepareWindow() override {}
    void ShowEmptyListWarning() override {
        std::fprintf(stderr, "vemra-render: 画像ファイルがありません (no picture files to show)\n");
    }
    void StartTimer(int) override {}
    MusicPlayer& Player() override { return m_player; }
    void Present(const QRect&) override {}
    void ShowMemoryMessage() override {
        std::fprintf(stderr,
                     "vemra-render: メモリが確保出来ません!! (no memory for a start image)\n");
    }

    // Gives the concrete type, so that main can collect the recorded commands with takeCommands.
    SimulatedPlayer& simulatedPlayer() { return m_player; }

private:
    QSize m_screen;
    int m_depth;
    SimulatedPlayer m_player;
};

// Turns "0,5,10-20" into a set of 13 ticks. Empty parts are skipped and repeats merge, while a
// malformed part rejects the whole list: "-5" splits into an empty text and 5, and the empty text
// is no number.
std::optional<std::set<int>> parseFrames(const QString& text) {
    std::set<int> frames;
    for (const QString& part : text.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        const QStringList range = part.split(QLatin1Char('-'));
        // okB starts true because a single number has no second half to convert; it then serves as
        // a range of one.
        bool okA = false, okB = true;
        const int a = range.value(0).trimmed().toInt(&okA);
        const int b = range.size() == 2 ? range[1].trimmed().toInt(&okB) : a;
        // The order matters: once a is known to be at least 0 and b at least a, b - a cannot
        // overflow. The limit keeps one mistyped range from filling memory with ticks.
        if (!okA || !okB || range.size() > 2 || a < 0 || b < a || b - a > 10'000'000)
            return std::nullopt;
        for (int i = a; i <= b; ++i)
            frames.insert(i);
    }
    return frames;
}

QString jsonString(const QString& s) {
    QString out = QStringLiteral("\"");
    for (QChar c : s) {
        switch (c.unicode()) {
        case '"':
            out += QStringLiteral("\\\"");
            break;
        case '\\':
            out += QStringLiteral("\\\\");
            break;
        case '\n':
            out += QStringLiteral("\\n");
            break;
        case '\r':
            out += QStringLiteral("\\r");
            break;
        case '\t':
            out += QStringLiteral("\\t");
            break;
        default:
            if (c.unicode() < 0x20)
                out += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
            else
                out += c;
        }
    }
    return out + QLatin1Char('"');
}

// The order is left, top, right, bottom, so the last two numbers are edges and not a width and
// height.
QString jsonRect(const TRect& r) {
    return QStringLiteral("[%1,%2,%3,%4]").arg(r.left).arg(r.top).arg(r.right).arg(r.bottom);
}

} // namespace

// Runs in four stages: read the options, start the application and open the log, set up the show
// as a window would, then drive it tick by tick. Later stages depend on the earlier ones, as the
// clock and the seed must be in place before the show is prepared.
int main(int argc, char** argv) {
    // Collected by hand because no application object exists yet to supply them.
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Runs the slideshow without a window."));
    parser.addHelpOption();
    const QCommandLineOption iniOpt(QStringLiteral("ini"), QStringLiteral("Settings file."),
                                    QStringLiteral("FILE"));
    // The defaults for screen, depth and track length are texts that pass through the same parsing
    // and range checks as typed values. Seed, clock and ticks have no default and are tested with
    // isSet.
    const QCommandLineOption screenOpt(QStringLiteral("screen"), QStringLiteral("Drawing area."),
                                       QStringLiteral("WxH"), QStringLiteral("1920x1080"));
    const QCommandLineOption depthOpt(QStringLiteral("depth"),
                                      QStringLiteral("Screen bits per pixel."),
                                      QStringLiteral("BITS"), QStringLiteral("32"));
    const QCommandLineOption seedOpt(QStringLiteral("seed"), QStringLiteral("Random seed."),
                                     QStringLiteral("N"));
    const QCommandLineOption clockOpt(QStringLiteral("clock"),
                                      QStringLiteral("Local time at the start."),
                                      QStringLiteral("YYYY-MM-DD hh:mm:ss"));
    const QCommandLineOption ticksOpt(QStringLiteral("ticks"),
                                      QStringLiteral("Timer ticks to run."), QStringLiteral("N"));
    const QCommandLineOption framesOpt(QStringLiteral("frames"),
                                       QStringLiteral("Ticks to write as pictures."),
                                       QStringLiteral("LIST"));
    const QCommandLineOption outOpt(QStringLiteral("out"), QStringLiteral("Folder for frames."),
                                    QStringLiteral("DIR"));
    const QCommandLineOption logOpt(QStringLiteral("log"),
                                    QStringLiteral("JSON log, - for standard output."),
                                    QStringLiteral("FILE"));
    const QCommandLineOption trackOpt(QStringLiteral("track-ms"),
                                      QStringLiteral("Length of every track."),
                                      QStringLiteral("MS"), QStringLiteral("180000"));
    const QCommandLineOption realtimeOpt(
        QStringLiteral("realtime"),
        QStringLiteral("Ticks at the timer's pace in wall time; a picture not decoded in time is "
                       "waited for as the program does."));
    const QCommandLineOption onTickOpt(
        QStringLiteral("decode-on-tick"),
        QStringLiteral("Decode each picture on the tick that shows it, not ahead "
                       "(its entry is still chosen a picture early)."));
    parser.addOptions({iniOpt, screenOpt, depthOpt, seedOpt, clockOpt, ticksOpt, framesOpt, outOpt,
                       logOpt, trackOpt, realtimeOpt, onTickOpt});
    // Options are checked before the application starts, so a mistake is
    // answered with one line and nothing else on the error output.
    if (!parser.parse(arguments))
        usageError(parser.errorText());
    // parse() only records that help was asked for, unlike process(), so it is answered here.
    if (parser.isSet(QStringLiteral("help"))) {
        std::printf("%s", qPrintable(parser.helpText()));
        return 0;
    }
    if (!parser.positionalArguments().isEmpty())
        usageError(
            QStringLiteral("unexpected argument %1").arg(parser.positionalArguments().first()));
    if (!parser.isSet(iniOpt))
        usageError(QStringLiteral("--ini FILE is required"));

    const QString iniPath = QFileInfo(parser.value(iniOpt)).absoluteFilePath();
    const QFileInfo iniInfo(iniPath);
    if (!iniInfo.isFile() || !iniInfo.isReadable())
        usageError(QStringLiteral("cannot read settings file %1").arg(iniPath));
    const IniFile ini = IniFile::load(iniPath);
    if (!ini.loadError().isEmpty())
        usageError(QStringLiteral("cannot read settings file %1").arg(ini.loadError()));

    // value() gives an empty text for an absent half, which toInt then refuses. The count is
    // tested too, because in "640x480x2" the first two parts convert without error.
    const QStringList wh = parser.value(screenOpt).split(QLatin1Char('x'));
    bool okW = false, okH = false;
    const QSize screen(wh.value(0).toInt(&okW), wh.value(1).toInt(&okH));
    if (wh.size() != 2 || !okW || !okH || screen.width() < 1 || screen.height() < 1 ||
        screen.width() > 16384 || screen.height() > 16384)
        usageError(QStringLiteral("--screen must be WxH, 1 to 16384 each"));
    bool ok = false;
    const int depth = parser.value(depthOpt).toInt(&ok);
    if (!ok || depth < 1 || depth > 32)
        usageError(QStringLiteral("--depth must be 1 to 32"));
    const qint64 trackMs = parser.value(trackOpt).toLongLong(&ok);
    if (!ok || trackMs < 0)
        usageError(QStringLiteral("--track-ms must be a whole number of milliseconds"));
    if (parser.isSet(seedOpt)) {
        const uint seed = parser.value(seedOpt).toUInt(&ok);
        if (!ok)
            usageError(QStringLiteral("--seed must be a whole number"));
        platform::setFixedSeed(seed);
    }
    // Without --clock the show starts at the present time, so anything drawn from the time differs
    // between runs; a repeatable run needs both --clock and --seed.
    QDateTime start = QDateTime::currentDateTime();
    if (parser.isSet(clockOpt)) {
        start =
            QDateTime::fromString(parser.value(clockOpt), QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        if (!start.isValid())
            usageError(QStringLiteral("--clock must be \"YYYY-MM-DD hh:mm:ss\""));
    }
    std::set<int> frames;
    if (parser.isSet(framesOpt)) {
        const auto parsed = parseFrames(parser.value(framesOpt));
        if (!parsed)
            usageError(QStringLiteral("--frames must be a list such as 0,5,10-20"));
        frames = *parsed;
        // An empty QDir path means the current directory, so without this test the frames would be
        // scattered there.
        if (!parser.isSet(outOpt))
            usageError(QStringLiteral("--frames needs --out DIR"));
    }
    const QString outDir = parser.value(outOpt);
    if (!outDir.isEmpty() && !QDir().mkpath(outDir))
        usageError(QStringLiteral("cannot create %1").arg(outDir));

    // Must come before the application is constructed, since that is when Qt picks its platform
    // plugin. A value already set by the caller is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    // The caption draws in the face the program would use.
    platform::registerJapaneseFontSubstitutes();

    FILE* log = nullptr;
    if (parser.isSet(logOpt)) {
        const QString logPath = parser.value(logOpt);
        // Opening with "w" empties an existing log; "-" borrows standard output, which is why the
        // end of main does not close it.
        log = logPath == QLatin1String("-")
                  ? stdout
                  : std::fopen(QFile::encodeName(logPath).constData(), "w");
        if (!log)
            usageError(QStringLiteral("cannot write %1").arg(logPath));
    }

    // The simulated clock: the start time plus `speed` milliseconds a tick.
    qint64 elapsedMs = 0;
    // This clock and the player's both read elapsedMs by reference, so the time of day and the
    // music position move together, and only when the loop adds to it. At a speed of 50, tick 10
    // sees the start time plus 500 ms.
    platform::setClock([&] { return start.addMSecs(elapsedMs); });
    RenderHost host(screen, depth, trackMs, [&] { return elapsedMs; });

    TImageLoader& loader = CreateImageLoader();
    TSlideshow show(host);
    show.DecodeAhead = !parser.isSet(onTickOpt);
    const bool realtime = parser.isSet(realtimeOpt);
    CarriedSettings carried;
    // Fills the show's own settings and `carried`, so the copies handed to the show and the loader
    // have to come after it.
    LoadSettings(ini, show.ScreenSaverSettings, carried, screen);
    show.CarriedSettings = carried;
    loader.SetJpegOptions(carried.fProgressiveDisplay, carried.fSmoothing);
    show.SetCanvasFont();
    platform::seedRandom(); // as the window does when it is created
    show.PrepareSlideshow();
    show.fBusy = 0; // the window has shown

    // By default the run lasts as many ticks as one picture takes. The value is read after the
    // settings are loaded and the show is prepared; --ticks replaces it, and 0 is allowed and runs
    // no tick.
    long long ticks = show.TicksPerImage;
    if (parser.isSet(ticksOpt)) {
        ticks = parser.value(ticksOpt).toLongLong(&ok);
        if (!ok || ticks < 0)
            usageError(QStringLiteral("--ticks must be a whole number"));
    }

    QElapsedTimer wall;
    wall.start();
    // Starts at 0, so the first tick does not wait.
    qint64 deadlineNs = 0;
    for (long long tick = 0; tick < ticks; ++tick) {
        if (realtime) {
            // As a timer does: ticks at the period, a late one runs at once
            // and the missed ones are not made up.
            deadlineNs = std::max(deadlineNs, wall.nsecsElapsed());
            // The clock is read again here, so for a late tick the difference can fall slightly
            // below zero; sleep_for then returns at once.
            std::this_thread::sleep_for(std::chrono::nanoseconds(deadlineNs - wall.nsecsElapsed()));
            // Counts from the time this tick was due or, if late, from when it ran. At a speed of
            // 50, a tick begun at 0 that takes 70 ms lets the next run at 70, and the one after is
            // due at 120, not 100.
            deadlineNs += qint64(show.ScreenSaverSettings.speed) * 1'000'000;
        } else if (show.StepNo == 0) {
            // Deterministic: the picture this tick starts is decoded first, off the clock.
            show.WaitForNextPicture();
        }
        // Taken before the tick, as Timer1Timer may change StepNo and the log is to name the step
        // that the tick began with.
        const int stepAtStart = show.StepNo;
        // Times the engine's tick alone: neither the wait before it nor the saving of a frame
        // after it counts towards "ms".
        QElapsedTimer timer;
        timer.start();
        show.Timer1Timer();
        const double ms = static_cast<double>(timer.nsecsElapsed()) / 1e6;

        // Saved after the tick has run, so frame 0 shows the surface after the first tick. Ticks
        // in the list that lie beyond the end of the run give no file and no message.
        if (frames.count(static_cast<int>(tick))) {
            const QString file = QDir(outDir).filePath(
                QStringLiteral("frame-%1.png").arg(tick, 5, 10, QLatin1Char('0')));
            if (!show.Surface.save(file)) {
                std::fprintf(stderr, "vemra-render: cannot write %s\n", qPrintable(file));
                return 1;
            }
        }
        // Taken on every tick, even without a log, so the list does not grow through a long run.
        // The first tick also carries whatever was asked of the player while the show was being
        // prepared.
        const QStringList music = host.simulatedPlayer().takeCommands();
        if (log) {
            // Each tick gives one complete JSON object on a line of its own, so the log can be
            // read line by line; the file as a whole is not one JSON value.
            QString line = QStringLiteral("{\"tick\":%1,\"step\":%2").arg(tick).arg(stepAtStart);
            // The path and the flag are filled in by a single arg call, so a %2 inside a file name
            // is not mistaken for the place of the flag.
            if (!show.StepPath.isEmpty())
                line +=
                    QStringLiteral(",\"path\":%1,\"loaded\":%2")
                        .arg(jsonString(show.StepPath),
                             show.StepLoaded ? QStringLiteral("true") : QStringLiteral("false"));
            // Only an entry that did not load says why, so logs of shows whose
            // pictures all load keep their shape.
            if (!show.StepPath.isEmpty() && !show.StepLoaded)
                line += QStringLiteral(",\"error\":%1").arg(jsonString(show.StepError));
            if (show.StepWaiting)
                line += QStringLiteral(",\"waiting\":true");
            line += QStringLiteral(",\"effect\":%1,\"disp\":[%2,%3],\"size\":[%4,%5],\"erase\":%6,"
                                   "\"imgrect\":%7,\"info\":%8,\"ms\":%9,\"music\":[")
                        .arg(show.EffectType)
                        .arg(show.DispX)
                        .arg(show.DispY)
                        .arg(show.ImgWidth)
                        .arg(show.ImgHeight)
                        .arg(jsonRect(show.EraseRect), jsonRect(show.ImgRect),
                             jsonString(show.InfoText))
                        .arg(ms, 0, 'f', 1);
            // Fills the array left open above, with a comma before each command but the first; no
            // commands leave it empty, as [].
            for (qsizetype i = 0; i < music.size(); ++i)
                line += (i ? QStringLiteral(",") : QString()) + jsonString(music[i]);
            line += QStringLiteral("]}\n");
            std::fputs(line.toUtf8().constData(), log);
        }
        // Moves simulated time on only after the tick is logged, so tick 0 sees the start time
        // itself. This holds with --realtime too: a late tick delays the run but adds no more than
        // one period to the show's clock.
        elapsedMs += show.ScreenSaverSettings.speed;
    }
    // A closing line of another shape than the tick lines. The wall time runs from just before the
    // first tick, while the processor time covers the whole process with all its threads, set-up
    // included, and so can be the larger of the two.
    if (log && realtime) {
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        // Joins seconds and microseconds into whole milliseconds, rounding down: 2 s and 345678 µs
        // give 2345.
        const auto ms = [](const timeval& t) { return qint64(t.tv_sec) * 1000 + t.tv_usec / 1000; };
        std::fprintf(log, "{\"wall_ms\":%lld,\"cpu_ms\":%lld}\n",
                     static_cast<long long>(wall.elapsed()),
                     static_cast<long long>(ms(usage.ru_utime) + ms(usage.ru_stime)));
    }
    if (log && log != stdout)
        std::fclose(log);
    return 0;
}
