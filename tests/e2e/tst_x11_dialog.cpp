// The settings dialog, its choosers and the show's caption on a real X
// server, with the faces and Qt texts the program sets up when it starts;
// the preview window of the real program under a window manager.
#include "app/ImgSET1.h"
#include "app/RadioGroup.h"
#include "images/Imgcont1.h"
#include "platform/JapaneseDesktop.h"
#include "settings/IniFile.h"
#include "settings/ListFile.h"
#include "settings/SettingsStore.h"

#include "support/Files.h"
#include "support/SessionBus.h"
#include "support/Widgets.h"
#include "support/XvfbServer.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QFontDialog>
#include <QFontInfo>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QListView>
#include <QListWidget>
#include <QPainter>
#include <QProcess>
#include <QRadioButton>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QScreen>
#include <QStyleOption>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <xcb/xcb.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>

extern char** environ;

namespace {

// Xvfb, started before the application object so that the test's own
// windows live on it.
class EarlyXvfb {
public:
    ~EarlyXvfb() {
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            ::waitpid(m_pid, nullptr, 0);
        }
    }

    bool start() {
        int fds[2];
        if (::pipe(fds) != 0)
            return false;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        const char* argv[] = {"Xvfb",         "-displayfd", "1",   "-screen",  "0",
                              "1280x1024x24", "-nolisten",  "tcp", "-noreset", nullptr};
        const int rc =
            posix_spawnp(&m_pid, "Xvfb", &actions, nullptr, const_cast<char**>(argv), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        if (rc != 0) {
            m_pid = -1;
            ::close(fds[0]);
            return false;
        }
        QByteArray number;
        char c = 0;
        while (::read(fds[0], &c, 1) == 1 && c != '\n')
            number += c;
        ::close(fds[0]);
        if (number.isEmpty())
            return false;
        m_display = ":" + number;
        return true;
    }

    QByteArray display() const { return m_display; }

private:
    pid_t m_pid = -1;
    QByteArray m_display;
};

QString withoutMnemonic(QString text) {
    static const QRegularExpression japaneseStyle(QStringLiteral("\\(&.\\)"));
    return text.remove(japaneseStyle).remove(QLatin1Char('&'));
}

// Runs `answer` on the next modal dialog that comes up, once.
class ModalAnswerer {
public:
    explicit ModalAnswerer(std::function<void(QDialog*)> answer)
        : m_answer(std::move(answer)) {
        m_timer.setInterval(20);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            if (!dialog || dialog == m_ignore || !dialog->isVisible())
                return;
            m_timer.stop();
            answered = true;
            m_answer(dialog);
        });
        m_timer.start();
    }
    void ignore(QDialog* dialog) { m_ignore = dialog; }
    bool answered = false;

private:
    std::function<void(QDialog*)> m_answer;
    QDialog* m_ignore = nullptr;
    QTimer m_timer;
};

// The width of the ink `text` leaves in `font`, drawn the way the show draws
// its caption.
int inkWidth(const QFont& font, const QString& text) {
    QImage image(1200, 200, QImage::Format_RGB32);
    image.fill(Qt::black);
    QPainter p(&image);
    p.setFont(font);
    p.setPen(Qt::yellow);
    p.drawText(QRect(10, 10, 1180, 180), Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, text);
    p.end();
    int left = INT_MAX, right = -1;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qRed(image.pixel(x, y)) > 128) {
                left = qMin(left, x);
                right = qMax(right, x);
            }
    return right < 0 ? 0 : right - left + 1;
}

// A caption: the rectangle its text needs, the space the style gives the
// text, and all the control draws (the text with the box or circle in front
// of it, a button's bevel), in the widget's coordinates.
struct Caption {
    QWidget* widget;
    QString text;
    QRect needed;
    QRect inside;
    QRect drawn;
};

// What the style needs to draw the caption of `w` whole, if `w` carries one.
std::optional<Caption> captionOf(QWidget* w) {
    const QFontMetrics fm(w->font());
    // The text's advance and line height, placed in the space the style gives it.
    auto fit = [&](const QRect& inside, int flags, const QString& text, const QRect& drawnToo) {
        const QString shown = QString(text).remove(QRegularExpression(QStringLiteral("&(?!&)")));
        const QSize size(fm.horizontalAdvance(shown), fm.height());
        const QRect needed =
            QStyle::alignedRect(w->layoutDirection(), Qt::Alignment(flags), size, inside);
        return Caption{w, text, needed, inside, needed | drawnToo};
    };
    auto indicatorButton = [&](QAbstractButton* b, QStyle::SubElement contents,
                               QStyle::SubElement indicator) {
        QStyleOptionButton opt;
        opt.initFrom(b);
        opt.text = b->text();
        return fit(b->style()->subElementRect(contents, &opt, b), Qt::AlignLeft | Qt::AlignVCenter,
                   b->text(), b->style()->subElementRect(indicator, &opt, b));
    };
    if (auto* box = qobject_cast<QCheckBox*>(w))
        return indicatorButton(box, QStyle::SE_CheckBoxContents, QStyle::SE_CheckBoxIndicator);
    if (auto* radio = qobject_cast<QRadioButton*>(w))
        return indicatorButton(radio, QStyle::SE_RadioButtonContents,
                               QStyle::SE_RadioButtonIndicator);
    if (auto* button = qobject_cast<QPushButton*>(w)) {
        QStyleOptionButton opt;
        opt.initFrom(button);
        opt.text = button->text();
        const QRect inside =
            button->style()->subElementRect(QStyle::SE_PushButtonContents, &opt, button);
        return fit(inside, Qt::AlignCenter, button->text(), button->rect());
    }
    if (auto* tool = qobject_cast<QToolButton*>(w))
        return fit(tool->rect().adjusted(2, 2, -2, -2), Qt::AlignCenter, tool->text(),
                   tool->rect());
    if (auto* label = qobject_cast<QLabel*>(w)) {
        if (label->text().isEmpty())
            return std::nullopt;
        return fit(label->contentsRect(), int(label->alignment()), label->text(), QRect());
    }
    if (auto* group = qobject_cast<QGroupBox*>(w)) {
        if (group->title().isEmpty())
            return std::nullopt;
        QStyleOptionGroupBox opt;
        opt.initFrom(group);
        opt.text = group->title();
        opt.subControls = QStyle::SC_GroupBoxFrame | QStyle::SC_GroupBoxLabel;
        opt.textAlignment = group->alignment();
        const QRect inside = group->style()->subControlRect(QStyle::CC_GroupBox, &opt,
                                                            QStyle::SC_GroupBoxLabel, group);
        return fit(inside, Qt::AlignLeft | Qt::AlignVCenter, group->title(), QRect());
    }
    return std::nullopt;
}

// Where `w` draws in its parent: its caption for a see-through control, its
// whole area for the rest.
QRect footprint(QWidget* w) {
    const std::optional<Caption> caption = captionOf(w);
    if (!caption || qobject_cast<QGroupBox*>(w))
        return w->geometry();
    return caption->drawn.translated(w->pos());
}

QString describe(const Caption& c) {
    return QStringLiteral("\"%1\" (%2)")
        .arg(c.text, c.widget->objectName().isEmpty()
                         ? QString::fromLatin1(c.widget->metaObject()->className())
                         : c.widget->objectName());
}

QString rectText(const QRect& r) {
    return QStringLiteral("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}

// The text a user reads in `dialog`: captions of labels, buttons and group
// boxes, and the headings of its lists.
QStringList visibleTexts(QWidget* dialog) {
    QStringList texts;
    for (QWidget* w : dialog->findChildren<QWidget*>()) {
        if (!w->isVisibleTo(dialog))
            continue;
        if (auto* label = qobject_cast<QLabel*>(w))
            texts << label->text();
        else if (auto* button = qobject_cast<QAbstractButton*>(w);
                 button && !qobject_cast<QToolButton*>(w))
            texts << button->text();
        else if (auto* group = qobject_cast<QGroupBox*>(w))
            texts << group->title();
        else if (auto* header = qobject_cast<QHeaderView*>(w); header && header->model())
            for (int i = 0; i < header->count(); ++i)
                if (!header->isSectionHidden(i))
                    texts << header->model()->headerData(i, header->orientation()).toString();
    }
    texts.removeAll(QString());
    return texts;
}

// The numbers xprop prints for a property, in order.
QList<int> propertyNumbers(const QStringList& xpropArguments) {
    const QString text = runCommand(QStringList{"xprop"} + xpropArguments);
    QList<int> numbers;
    const qsizetype equals = text.indexOf(QLatin1Char('='));
    if (equals < 0)
        return numbers;
    for (const QString& part : text.mid(equals + 1).split(QLatin1Char(','))) {
        bool ok = false;
        const int n = part.trimmed().toInt(&ok);
        if (ok)
            numbers << n;
    }
    return numbers;
}

// A top-level window as the X server and the window manager tell it.
struct XWindow {
    QRect client;
    QMargins frame; // _NET_FRAME_EXTENTS
    bool viewable = false;
    QRect outer() const { return client.marginsAdded(frame); }
    friend bool operator==(const XWindow&, const XWindow&) = default;
};

XWindow readWindow(const QString& id) {
    const QString info = runCommand({"xwininfo", "-id", id});
    const auto field = [&info](const char* name) {
        const QRegularExpression re(QStringLiteral("%1:\\s+(-?\\d+)").arg(QLatin1String(name)));
        return re.match(info).captured(1).toInt();
    };
    XWindow w;
    w.client = QRect(field("Absolute upper-left X"), field("Absolute upper-left Y"), field("Width"),
                     field("Height"));
    w.viewable = info.contains(QStringLiteral("Map State: IsViewable"));
    const QList<int> extents = propertyNumbers({"-id", id, "_NET_FRAME_EXTENTS"});
    if (extents.size() == 4) // left, right, top, bottom
        w.frame = QMargins(extents[0], extents[2], extents[1], extents[3]);
    return w;
}

QString firstVisibleWindowNamed(const QString& name) {
    return runCommand({"xdotool", "search", "--onlyvisible", "--name", name}).split('\n').first();
}

// A desktop as users have one: a window manager that frames windows
// (openbox, with its own default settings) and a panel along the top of the
// screen that the screen's available area leaves out.
class FramingDesktop {
public:
    static constexpr int kPanel = 40;

    ~FramingDesktop() {
        if (m_panel) {
            xcb_destroy_window(m_connection, m_panel);
            xcb_flush(m_connection);
        }
        if (m_wm.state() != QProcess::NotRunning) {
            m_wm.terminate();
            m_wm.waitForFinished(5000);
        }
    }

    // Windows whose title matches `unframed` (a shell pattern) get no frame.
    bool start(QString* error, const QString& unframed = {}) {
        if (!unframed.isEmpty() && !writeSettings(unframed, error))
            return false;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_CONFIG_HOME", m_config.path());
        m_wm.setProcessEnvironment(env);
        m_wm.start("openbox", {"--sm-disable"});
        if (!m_wm.waitForStarted(10000)) {
            *error = QStringLiteral("openbox did not start: run scripts/install-deps");
            return false;
        }
        // The available area is set once the window manager manages the screen.
        if (!waitFor([this] { return workArea().isValid(); })) {
            *error = QStringLiteral("openbox did not take the screen");
            return false;
        }
        addPanel();
        if (!waitFor([this] { return workArea().top() == kPanel; })) {
            *error = QStringLiteral("the panel did not leave the available area");
            return false;
        }
        return true;
    }

    // The screen's available area: _NET_WORKAREA of the current desktop.
    QRect workArea() const {
        const QList<int> area = propertyNumbers({"-root", "_NET_WORKAREA"});
        return area.size() >= 4 ? QRect(area[0], area[1], area[2], area[3]) : QRect();
    }

private:
    // The window manager's own settings with one rule added.
    bool writeSettings(const QString& unframed, QString* error) {
        QByteArray settings = readFile(QStringLiteral("/etc/xdg/openbox/rc.xml"));
        const QByteArray rules = "<applications>";
        if (!settings.contains(rules)) {
            *error = QStringLiteral("no openbox settings to start from: run scripts/install-deps");
            return false;
        }
        settings.replace(rules, rules + "<application title=\"" + unframed.toUtf8() +
                                    "\"><decor>no</decor></application>");
        const QString folder = m_config.filePath(QStringLiteral("openbox"));
        QDir().mkpath(folder);
        QFile file(folder + QStringLiteral("/rc.xml"));
        if (!file.open(QIODevice::WriteOnly) || file.write(settings) != settings.size()) {
            *error = QStringLiteral("cannot write the openbox settings");
            return false;
        }
        return true;
    }

    static bool waitFor(const std::function<bool()>& condition) {
        for (int i = 0; i < 100; ++i) {
            if (condition())
                return true;
            QTest::qWait(100);
        }
        return false;
    }

    xcb_atom_t atom(const char* name) {
        xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
            m_connection, xcb_intern_atom(m_connection, 0, uint16_t(qstrlen(name)), name), nullptr);
        const xcb_atom_t a = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        std::free(reply);
        return a;
    }

    // A dock window across the top that reserves its height (a strut).
    void addPanel() {
        auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
        m_connection = x11->connection();
        xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data;
        const uint32_t width = screen->width_in_pixels;
        m_panel = xcb_generate_id(m_connection);
        const uint32_t background[] = {0x336699};
        xcb_create_window(m_connection, XCB_COPY_FROM_PARENT, m_panel, screen->root, 0, 0,
                          uint16_t(width), kPanel, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                          screen->root_visual, XCB_CW_BACK_PIXEL, background);
        const xcb_atom_t dock = atom("_NET_WM_WINDOW_TYPE_DOCK");
        xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, m_panel,
                            atom("_NET_WM_WINDOW_TYPE"), XCB_ATOM_ATOM, 32, 1, &dock);
        const uint32_t strut[12] = {0, 0, kPanel, 0, 0, 0, 0, 0, 0, width - 1, 0, 0};
        xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, m_panel,
                            atom("_NET_WM_STRUT_PARTIAL"), XCB_ATOM_CARDINAL, 32, 12, strut);
        xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, m_panel, atom("_NET_WM_STRUT"),
                            XCB_ATOM_CARDINAL, 32, 4, strut);
        // At the top-left corner, where the user put it (USPosition).
        uint32_t hints[18] = {1};
        xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, m_panel, XCB_ATOM_WM_NORMAL_HINTS,
                            XCB_ATOM_WM_SIZE_HINTS, 32, 18, hints);
        xcb_map_window(m_connection, m_panel);
        xcb_flush(m_connection);
    }

    QTemporaryDir m_config;
    QProcess m_wm;
    xcb_connection_t* m_connection = nullptr;
    xcb_window_t m_panel = 0;
};

// Left half red, right half blue: shows whether a picture is shown whole.
QImage halvesPicture(QSize size) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(Qt::blue);
    QPainter(&image).fillRect(QRect(0, 0, size.width() / 2, size.height()), Qt::red);
    return image;
}

} // namespace

class TestX11Dialog : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void windowsFacesDrawWithIpaFaces_data();
    void windowsFacesDrawWithIpaFaces();
    void captionsFitTheirControls();
    void standardDialogsSpeakJapanese_data();
    void standardDialogsSpeakJapanese();
    void fontChooserKeepsTheFaceName_data();
    void fontChooserKeepsTheFaceName();
    void showDrawsItsCaptionInTheIpaFace();
    void previewStaysInTheAvailableArea_data();
    void previewStaysInTheAvailableArea();

private:
    QString m_ini;
};

void TestX11Dialog::initTestCase() {
    QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
    CreateImageLoader();
    static const SoundDeviceCounts both{1, 1};
    SetSoundDeviceCountsForTesting(&both);
}

void TestX11Dialog::init() {
    m_ini = BuildIniPath();
    const QString folder = QFileInfo(m_ini).absolutePath();
    for (const QString& name :
         {QFileInfo(m_ini).fileName(), kImageListFile, kFolderListFile, kMusicListFile})
        QFile::remove(QDir(folder).filePath(name));
}

void TestX11Dialog::windowsFacesDrawWithIpaFaces_data() {
    QTest::addColumn<QString>("face");
    QTest::addColumn<QString>("drawnWith");
    QTest::newRow("ＭＳ ゴシック") << "ＭＳ ゴシック"
                                   << "IPAGothic";
    QTest::newRow("MS Gothic") << "MS Gothic"
                               << "IPAGothic";
    QTest::newRow("ＭＳ Ｐゴシック") << "ＭＳ Ｐゴシック"
                                     << "IPAPGothic";
    QTest::newRow("MS PGothic") << "MS PGothic"
                                << "IPAPGothic";
    QTest::newRow("MS UI Gothic") << "MS UI Gothic"
                                  << "IPAPGothic";
    QTest::newRow("ＭＳ 明朝") << "ＭＳ 明朝"
                               << "IPAMincho";
    QTest::newRow("MS Mincho") << "MS Mincho"
                               << "IPAMincho";
    QTest::newRow("ＭＳ Ｐ明朝") << "ＭＳ Ｐ明朝"
                                 << "IPAPMincho";
    QTest::newRow("MS PMincho") << "MS PMincho"
                                << "IPAPMincho";
    QTest::newRow("an installed face stays itself") << "DejaVu Serif"
                                                    << "DejaVu Serif";
}

void TestX11Dialog::windowsFacesDrawWithIpaFaces() {
    QFETCH(QString, face);
    QFETCH(QString, drawnWith);
    QFont font(face);
    font.setPixelSize(12);
    QCOMPARE(QFontInfo(font).family(), drawnWith);
}

// Every caption of every page fits inside its control as the style draws
// it, inside the control's parent, and clear of every other caption; no two
// controls side by side overlap unless the layout puts one over the other.
void TestX11Dialog::captionsFitTheirControls() {
    TImgParaSetDlg1 d;
    d.show();
    QVERIFY(QTest::qWaitForWindowExposed(&d));
    // The dialog's own containers, whose controls it places itself.
    const QList<QWidget*> containers{&d,          d.Panel1,    d.Panel2,       d.Panel3,
                                     d.TabSheet4, d.TabSheet5, d.GroupBox1,    d.GroupBox2,
                                     d.GroupBox3, d.GroupBox4, d.GroupBox5,    d.RGOrder,
                                     d.RBSort,    d.RGPostion, d.RGStartImage, d.RGhHowtosel};
    // Placed one over the other on purpose: the heading check box on the
    // frame it heads, "降順" in the empty cell of "ソート項目", and the page
    // frames behind everything.
    const QList<QPair<QWidget*, QWidget*>> layered{{d.CBDispFname, d.GroupBox5},
                                                   {d.CBKoujyun, d.RBSort}};
    auto isFrameBehind = [](QWidget* w) {
        return QString::fromLatin1(w->metaObject()->className()) == "QFrame";
    };
    auto nameOf = [](QWidget* w) {
        const std::optional<Caption> caption = captionOf(w);
        return caption ? describe(*caption) : QString::fromLatin1(w->metaObject()->className());
    };

    const QList<QPair<QWidget*, QWidget*>> pages{{d.TabSheet_SelImg, nullptr},
                                                 {d.TabSheet_ImgSet, d.TabSheet4},
                                                 {d.TabSheet_ImgSet, d.TabSheet5},
                                                 {d.TabSheet_SelBGM, nullptr}};
    int checked = 0;
    for (const auto& [page, inner] : pages) {
        d.PageControl1->setCurrentWidget(page);
        if (inner)
            d.PageControl2->setCurrentWidget(inner);
        QCoreApplication::processEvents();
        QList<QPair<Caption, QRect>> shown; // each with its place in the dialog
        for (QWidget* w : d.findChildren<QWidget*>()) {
            if (!w->isVisible())
                continue;
            const std::optional<Caption> caption = captionOf(w);
            if (!caption)
                continue;
            ++checked;
            QVERIFY2(caption->inside.contains(caption->needed) &&
                         w->rect().contains(caption->inside),
                     qPrintable(QStringLiteral("%1 needs %2 but has %3 in %4")
                                    .arg(describe(*caption), rectText(caption->needed),
                                         rectText(caption->inside), rectText(w->rect()))));
            QVERIFY2(w->parentWidget()->rect().contains(w->geometry()),
                     qPrintable(QStringLiteral("%1 at %2 is cut by its parent's edge at %3")
                                    .arg(describe(*caption), rectText(w->geometry()),
                                         rectText(w->parentWidget()->rect()))));
            shown.append({*caption, caption->drawn.translated(w->mapTo(&d, QPoint(0, 0)))});
        }
        for (qsizetype i = 0; i < shown.size(); ++i)
            for (qsizetype j = i + 1; j < shown.size(); ++j) {
                const auto& [a, ra] = shown[i];
                const auto& [b, rb] = shown[j];
                QVERIFY2(!ra.intersects(rb), qPrintable(QStringLiteral("%1 at %2 overlaps %3 at %4")
                                                            .arg(describe(a), rectText(ra),
                                                                 describe(b), rectText(rb))));
            }
        for (QWidget* parent : containers) {
            if (!parent->isVisible())
                continue;
            QList<QWidget*> children, frames;
            for (QWidget* c : parent->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
                if (c->isVisible() && !c->isWindow())
                    (isFrameBehind(c) ? frames : children) << c;
            // Inside a group box, below its caption and inside its frame.
            if (auto* group = qobject_cast<QGroupBox*>(parent)) {
                QStyleOptionGroupBox opt;
                opt.initFrom(group);
                opt.text = group->title();
                opt.subControls = QStyle::SC_GroupBoxFrame | QStyle::SC_GroupBoxLabel;
                const QRect contents = group->style()->subControlRect(
                    QStyle::CC_GroupBox, &opt, QStyle::SC_GroupBoxContents, group);
                for (QWidget* c : children)
                    QVERIFY2(contents.contains(footprint(c)),
                             qPrintable(QStringLiteral("%1 at %2 is not inside %3 of %4")
                                            .arg(nameOf(c), rectText(footprint(c)),
                                                 rectText(contents), nameOf(group))));
            }
            // A control laid over a group box's frame line interrupts the line
            // where it draws: hiding the group box changes none of its pixels.
            for (const auto& [top, under] : layered) {
                if (top->parentWidget() != parent || !top->isVisible())
                    continue;
                const QRect drawn = footprint(top).translated(parent->mapTo(&d, QPoint(0, 0)));
                const QImage with = d.grab(drawn).toImage();
                under->hide();
                const QImage without = d.grab(drawn).toImage();
                under->show();
                QVERIFY2(with == without,
                         qPrintable(QStringLiteral("the frame of %1 runs through %2")
                                        .arg(nameOf(under), nameOf(top))));
            }
            // A frame behind the controls holds them inside its border, clear of its lines.
            for (QWidget* frame : frames)
                for (QWidget* c : children)
                    QVERIFY2(
                        !frame->geometry().intersects(footprint(c)) ||
                            frame->contentsRect().translated(frame->pos()).contains(footprint(c)),
                        qPrintable(QStringLiteral("%1 at %2 crosses the border of the frame at %3")
                                       .arg(nameOf(c), rectText(footprint(c)),
                                            rectText(frame->geometry()))));
            for (qsizetype i = 0; i < children.size(); ++i)
                for (qsizetype j = i + 1; j < children.size(); ++j) {
                    QWidget* a = children[i];
                    QWidget* b = children[j];
                    if (layered.contains({a, b}) || layered.contains({b, a}))
                        continue;
                    QVERIFY2(!footprint(a).intersects(footprint(b)),
                             qPrintable(QStringLiteral("%1 at %2 overlaps %3 at %4")
                                            .arg(nameOf(a), rectText(footprint(a)), nameOf(b),
                                                 rectText(footprint(b)))));
                }
        }
    }
    QVERIFY(checked > 60);
}

void TestX11Dialog::standardDialogsSpeakJapanese_data() {
    QTest::addColumn<QString>("chooser");
    QTest::newRow("picture files") << "files";
    QTest::newRow("picture folder") << "folders";
    QTest::newRow("working folder") << "workFolder";
    QTest::newRow("music files") << "music";
    QTest::newRow("caption font") << "font";
}

void TestX11Dialog::standardDialogsSpeakJapanese() {
    QFETCH(QString, chooser);
    TImgParaSetDlg1 d;
    d.show();
    QVERIFY(QTest::qWaitForWindowExposed(&d));
    QStringList texts;
    ModalAnswerer answer([&](QDialog* dialog) {
        texts = visibleTexts(dialog);
        // The type column of the file list, for a folder.
        if (auto* files = dialog->findChild<QFileSystemModel*>()) {
            const QModelIndex folder = files->index(QDir::tempPath());
            texts << files->data(folder.siblingAtColumn(2)).toString();
        }
        dialog->reject();
    });
    answer.ignore(&d);
    if (chooser == "files") {
        d.BTRef->click();
    } else if (chooser == "folders") {
        d.RGhHowtosel->button(1)->click();
        d.BTRef->click();
    } else if (chooser == "workFolder") {
        d.SBSelFolder->click();
    } else if (chooser == "music") {
        d.PageControl1->setCurrentWidget(d.TabSheet_SelBGM);
        d.CBUseBGM->click();
        d.BtBGMRef->click();
    } else {
        d.PageControl1->setCurrentWidget(d.TabSheet_ImgSet);
        d.PageControl2->setCurrentWidget(d.TabSheet4);
        d.SB_SetFont->click();
    }
    QVERIFY(answer.answered);
    QVERIFY2(texts.contains(QStringLiteral("キャンセル")), qPrintable(texts.join(" | ")));
    if (chooser != "font")
        QVERIFY2(texts.contains(QStringLiteral("フォルダー")), qPrintable(texts.join(" | ")));
    // No English words: only "OK", which the program itself asks for, and the
    // letters of keyboard shortcuts.
    static const QRegularExpression english(QStringLiteral("[A-Za-z]{3,}"));
    for (const QString& text : texts)
        QVERIFY2(!withoutMnemonic(text).contains(english), qPrintable(texts.join(" | ")));
}

// The face stored, the face the user picks (none: keeps what the chooser
// shows), the face the chooser opens on, and the face OK stores; the style
// stored, the style the user picks (none: keeps what the chooser shows), and
// the style OK stores. The default face is drawn by a face whose files hold
// one style, and still offers all four.
void TestX11Dialog::fontChooserKeepsTheFaceName_data() {
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("pick");
    QTest::addColumn<QString>("opensOn");
    QTest::addColumn<QString>("written");
    QTest::addColumn<int>("style");
    QTest::addColumn<QString>("pickStyle");
    QTest::addColumn<int>("writtenStyle");
    const QString gothic = QStringLiteral("ＭＳ ゴシック");
    QTest::newRow("default face kept") << ""
                                       << ""
                                       << "IPAGothic" << gothic << 0 << "" << 0;
    QTest::newRow("default face kept, bold italic too") << ""
                                                        << ""
                                                        << "IPAGothic" << gothic << 3 << "" << 3;
    QTest::newRow("default face, regular for bold italic")
        << ""
        << ""
        << "IPAGothic" << gothic << 3 << "標準" << 0;
    QTest::newRow("default face, bold") << ""
                                        << ""
                                        << "IPAGothic" << gothic << 0 << "太字" << 2;
    QTest::newRow("default face, italic") << ""
                                          << ""
                                          << "IPAGothic" << gothic << 0 << "斜体" << 1;
    QTest::newRow("default face, bold italic") << ""
                                               << ""
                                               << "IPAGothic" << gothic << 2 << "太字 斜体" << 3;
    QTest::newRow("Windows face kept") << "ＭＳ Ｐ明朝"
                                       << ""
                                       << "IPAPMincho"
                                       << "ＭＳ Ｐ明朝" << 1 << "" << 1;
    QTest::newRow("Windows face replaced, its style kept") << gothic << "DejaVu Serif"
                                                           << "IPAGothic"
                                                           << "DejaVu Serif" << 2 << "" << 2;
    QTest::newRow("installed face kept") << "DejaVu Sans"
                                         << ""
                                         << "DejaVu Sans"
                                         << "DejaVu Sans" << 2 << "" << 2;
}

void TestX11Dialog::fontChooserKeepsTheFaceName() {
    QFETCH(QString, stored);
    QFETCH(QString, pick);
    QFETCH(QString, opensOn);
    QFETCH(QString, written);
    QFETCH(int, style);
    QFETCH(QString, pickStyle);
    QFETCH(int, writtenStyle);
    writeFile(m_ini,
              (stored.isEmpty()
                   ? QStringLiteral("[ImgSaver]\r\nFontSize=14\r\nFontStyle=%1\r\n").arg(style)
                   : QStringLiteral("[ImgSaver]\r\nFontName=%1\r\nFontSize=14\r\nFontStyle=%2\r\n")
                         .arg(stored)
                         .arg(style))
                  .toUtf8());
    TImgParaSetDlg1 d;
    d.show();
    QVERIFY(QTest::qWaitForWindowExposed(&d));
    d.PageControl1->setCurrentWidget(d.TabSheet_ImgSet);
    d.PageControl2->setCurrentWidget(d.TabSheet4);
    const QImage sampleBefore = d.ST_Font->grab().toImage();
    QString listed;
    bool lists = false;
    ModalAnswerer answer([&](QDialog* dialog) {
        auto* faces = dialog->findChild<QListWidget*>(QStringLiteral("faces"));
        auto* styles = dialog->findChild<QListWidget*>(QStringLiteral("styles"));
        lists = faces && styles;
        if (!lists) {
            dialog->reject();
            return;
        }
        listed = faces->currentItem() ? faces->currentItem()->text() : QString();
        // The user clicks the face and the style wanted.
        if (!pick.isEmpty())
            clickListItem(faces, pick);
        if (!pickStyle.isEmpty())
            clickListItem(styles, pickStyle);
        const auto buttons = dialog->findChild<QDialogButtonBox*>()->buttons();
        for (QAbstractButton* b : buttons)
            if (b->text() == QStringLiteral("OK"))
                QTest::mouseClick(b, Qt::LeftButton);
    });
    answer.ignore(&d);
    QTest::mouseClick(d.SB_SetFont, Qt::LeftButton);
    QVERIFY(answer.answered);
    QVERIFY2(lists, "the font chooser shows no list of faces and of styles");
    QCOMPARE(listed, opensOn);
    QCOMPARE(d.ST_Font->text(), written + QStringLiteral(", 14"));
    // The sample takes the style chosen, drawn by the face that has none of
    // its own.
    QCOMPARE(d.ST_Font->font().italic(), (writtenStyle & 1) != 0);
    QCOMPARE(d.ST_Font->font().bold(), (writtenStyle & 2) != 0);
    QCOMPARE(d.ST_Font->grab().toImage() == sampleBefore, writtenStyle == style && pick.isEmpty());
    QTest::mouseClick(d.OKBtn, Qt::LeftButton);
    const IniFile ini = IniFile::load(m_ini);
    QCOMPARE(ini.readString("ImgSaver", "FontName", {}), written);
    QCOMPARE(ini.readInteger("ImgSaver", "FontSize", 0), 14);
    QCOMPARE(ini.readInteger("ImgSaver", "FontStyle", -1), writtenStyle);
}

// The real program's show: its caption in the default face comes out as wide
// as the IPA face draws it, not as the face fontconfig offers for the name.
void TestX11Dialog::showDrawsItsCaptionInTheIpaFace() {
    const QString program = qEnvironmentVariable("VEMRA_PROGRAM");
    QVERIFY2(QFileInfo(program).isExecutable(), "VEMRA_PROGRAM must name the built program");
    QTemporaryDir config;
    const QString name = QStringLiteral("iiiiiiii.png");
    QImage picture(200, 100, QImage::Format_RGB32);
    picture.fill(QColor(0, 0, 160));
    QVERIFY(picture.save(config.filePath(name)));
    QVERIFY(QDir().mkpath(config.filePath("Quorin/Vemra64")));
    writeFile(config.filePath("Quorin/Vemra64/ImgSlst1.lst"),
              QFile::encodeName(config.filePath(name)) + "\r\n");
    QByteArray ini =
        "[ImgSaver]\r\nfDispFname=1\r\nfNowTime=0\r\nfDispSize=0\r\nFontSize=30\r\nFontStyle=0\r\n"
        "FontColor=65535\r\npostion=0\r\nDispPosistion=0\r\n";
    for (int i = 1; i <= 13; ++i)
        ini += "effect" + QByteArray::number(i) + "=0\r\n";
    writeFile(config.filePath("Quorin/Vemra64/Vemra64.ini"), ini);

    QProcess show;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_CONFIG_HOME", config.path());
    show.setProcessEnvironment(env);
    show.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    show.start(program, {"/s"});
    QVERIFY(show.waitForStarted(10000));
    auto captionWidth = [] {
        const QImage screen = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
        int left = INT_MAX, right = -1;
        for (int y = 0; y < screen.height(); ++y)
            for (int x = 0; x < screen.width(); ++x) {
                const QRgb p = screen.pixel(x, y);
                if (qRed(p) > 128 && qGreen(p) > 128 && qBlue(p) < 100) {
                    left = qMin(left, x);
                    right = qMax(right, x);
                }
            }
        return right < 0 ? 0 : right - left + 1;
    };
    int width = 0;
    for (int i = 0; i < 100 && width == 0; ++i) {
        QTest::qWait(100);
        width = captionWidth();
    }
    // Measured again a few ticks later, once the line surely stands whole.
    QTest::qWait(400);
    width = captionWidth();
    show.kill();
    show.waitForFinished(5000);

    QFont ipa(QStringLiteral("IPAGothic"));
    ipa.setPixelSize(40); // 30 points
    QFont fallback(QStringLiteral("DejaVu Sans"));
    fallback.setPixelSize(40);
    const int expected = inkWidth(ipa, name);
    QVERIFY2(qAbs(inkWidth(fallback, name) - expected) > 20,
             "the two faces must differ in width for this check");
    QVERIFY2(qAbs(width - expected) <= 2,
             qPrintable(QStringLiteral("caption %1 pixels wide, the IPA face draws %2")
                            .arg(width)
                            .arg(expected)));
}

// The preview on a desktop with a window manager and a panel, driven as a
// user drives it: a double-click on the picture list of the real program.
// Whatever the picture, the whole window, frame and all, lies in the
// screen's available area and shows the whole picture (smaller when it must
// be), and its frame keeps a close box that closes it; a picture halved to
// nothing keeps a window on the screen.
void TestX11Dialog::previewStaysInTheAvailableArea_data() {
    QTest::addColumn<QSize>("first"); // the picture previewed first
    QTest::addColumn<int>("dispImgSize");
    // The picture previewed next from the same entry, after the user moved
    // the window to the bottom-right corner; empty: none.
    QTest::addColumn<QSize>("then");
    // The settings dialog drawn without a frame, unlike the preview: the
    // preview's frame is known only once the window manager has framed it.
    QTest::addColumn<bool>("unframedDialog");
    QTest::newRow("a photo larger than the screen") << QSize(4000, 3000) << 0 << QSize() << false;
    QTest::newRow("halved, still larger than the screen")
        << QSize(4000, 3000) << 1 << QSize() << false;
    QTest::newRow("halved to nothing") << QSize(3, 2) << 5 << QSize() << false;
    QTest::newRow("moved to the corner, then a larger photo")
        << QSize(640, 480) << 0 << QSize(4000, 3000) << false;
    QTest::newRow("framed unlike the dialog, a portrait photo")
        << QSize(3000, 4000) << 0 << QSize() << true;
}

void TestX11Dialog::previewStaysInTheAvailableArea() {
    QFETCH(QSize, first);
    QFETCH(int, dispImgSize);
    QFETCH(QSize, then);
    QFETCH(bool, unframedDialog);
    const QString program = qEnvironmentVariable("VEMRA_PROGRAM");
    QVERIFY2(QFileInfo(program).isExecutable(), "VEMRA_PROGRAM must name the built program");
    FramingDesktop desktop;
    QString error;
    QVERIFY2(
        desktop.start(&error, unframedDialog ? QStringLiteral("スライドショーの設定*") : QString()),
        qPrintable(error));
    const QRect area = desktop.workArea();

    QTemporaryDir config;
    const QString photo = config.filePath("photo.png");
    QVERIFY(halvesPicture(first).save(photo));
    const QString settings = config.filePath("Quorin/Vemra64");
    QVERIFY(QDir().mkpath(settings));
    writeFile(settings + "/ImgSlst1.lst", QFile::encodeName(photo) + "\r\n");
    writeFile(settings + "/Vemra64.ini",
              "[ImgSaver]\r\nDispImgSize=" + QByteArray::number(dispImgSize) + "\r\n");
    QProcess dialogProgram;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_CONFIG_HOME", config.path());
    dialogProgram.setProcessEnvironment(env);
    dialogProgram.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    dialogProgram.start(program, {});
    QVERIFY(dialogProgram.waitForStarted(10000));
    const auto ended = qScopeGuard([&] {
        dialogProgram.kill();
        dialogProgram.waitForFinished(5000);
    });

    // Reads the preview until it has stood still a moment (the window
    // manager frames it, the program may then place it again) and, when
    // `from` is given, differs from it; nullopt when it does not within 15 s.
    QString id;
    const auto settledPreview = [&id](std::optional<XWindow> from = std::nullopt) {
        std::optional<XWindow> last;
        for (int i = 0, still = 0; i < 150; ++i, QTest::qWait(100)) {
            id = firstVisibleWindowNamed(QStringLiteral("画像イメージ"));
            const std::optional<XWindow> now =
                id.isEmpty() ? std::nullopt : std::optional(readWindow(id));
            still = now && now == last ? still + 1 : 0;
            last = now;
            if (still >= 3 && now != from)
                return now;
        }
        return std::optional<XWindow>();
    };
    QString dialog;
    for (int i = 0; i < 150 && dialog.isEmpty(); ++i, QTest::qWait(100))
        dialog = firstVisibleWindowNamed(QStringLiteral("スライドショーの設定"));
    QVERIFY2(!dialog.isEmpty(), "the settings dialog did not appear");
    const auto doubleClickTheEntry = [&] {
        // The first entry of the picture list, which lies at 7, 44 on its
        // page, below the page tabs.
        // (Without --sync, which waits for ever when the pointer is there already.)
        const QPoint at = readWindow(dialog).client.topLeft() + QPoint(7 + 30, 25 + 44 + 6);
        runCommand({"xdotool", "mousemove", QString::number(at.x()), QString::number(at.y()),
                    "click", "--repeat", "2", "--delay", "80", "1"});
    };
    doubleClickTheEntry();
    std::optional<XWindow> preview = settledPreview();
    QVERIFY2(preview, "the preview window did not come on the screen");
    if (!then.isEmpty()) {
        // Moved by the user, it may stand partly past the edges.
        runCommand({"xdotool", "windowmove", "--sync", id, QString::number(area.right() - 200),
                    QString::number(area.bottom() - 150)});
        preview = settledPreview(preview);
        QVERIFY(preview);
        QVERIFY(!area.contains(preview->outer()));
        QVERIFY(halvesPicture(then).save(photo));
        doubleClickTheEntry();
        preview = settledPreview(preview);
        QVERIFY2(preview, "the second picture did not come");
    }

    QVERIFY(preview->viewable);
    QVERIFY2(!preview->frame.isNull(), "the window manager gave the preview no frame");
    QVERIFY2(area.contains(preview->outer()),
             qPrintable(QStringLiteral("the preview with its frame stands at %1, past the "
                                       "available area %2")
                            .arg(rectText(preview->outer()), rectText(area))));
    const QSize picture = then.isEmpty() ? first : then;
    const QSize halved(picture.width() >> dispImgSize, picture.height() >> dispImgSize);
    const QRect client = preview->client;
    if (halved.width() > area.width() || halved.height() > area.height()) {
        // Made smaller in the picture's proportion, as large as the area lets it be.
        QVERIFY2(qAbs(client.width() * picture.height() - client.height() * picture.width()) <=
                     qMax(picture.width(), picture.height()),
                 qPrintable(rectText(client)));
        QVERIFY2(preview->outer().width() == area.width() ||
                     preview->outer().height() == area.height(),
                 qPrintable(rectText(preview->outer())));
    }
    if (halved.width() >= 8) {
        // The whole picture: red at its left edge, blue at its right.
        const QImage screen = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
        const int y = client.center().y();
        QCOMPARE(QColor(screen.pixel(client.left() + 2, y)), QColor(Qt::red));
        QCOMPARE(QColor(screen.pixel(client.right() - 2, y)), QColor(Qt::blue));
    }
    // The close box at the right end of the title bar closes the window.
    const int title = preview->frame.top();
    const QPoint closeBox(preview->outer().right() - title / 2, preview->outer().top() + title / 2);
    runCommand({"xdotool", "mousemove", QString::number(closeBox.x()),
                QString::number(closeBox.y()), "click", "1"});
    bool closed = false;
    for (int i = 0; i < 50 && !closed; ++i, QTest::qWait(100))
        closed = firstVisibleWindowNamed(QStringLiteral("画像イメージ")).isEmpty();
    QVERIFY2(closed, "the close box did not close the preview");
}

int main(int argc, char** argv) {
    EarlyXvfb xvfb;
    if (!xvfb.start()) {
        std::fprintf(stderr, "Xvfb did not start: run scripts/install-deps\n");
        return 1;
    }
    qputenv("DISPLAY", xvfb.display());
    qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication app(argc, argv);
    SessionBus bus;
    QString error;
    if (!bus.start(&error)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    qputenv("DBUS_SESSION_BUS_ADDRESS", bus.address());
    // What the program does first thing with its application object.
    platform::prepareJapaneseDesktop();
    TestX11Dialog test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_x11_dialog.moc"
