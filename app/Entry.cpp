#include "app/SingleShow.h"
#include "app/TerminationSignal.h"
#include "app/Vemra32Main.h"
#include "platform/Application.h"
#include "platform/JapaneseDesktop.h"
#include "platform/Paths.h"

#include <QApplication>
#include <QMessageBox>

#include <cstdio>
#include <exception>

int RunProgram(int& argc, char** argv) {
    // Before Qt loads its plugins and GStreamer its modules.
    leaveStartFolder();
    // The mode is decided from the arguments as typed: QApplication takes its
    // own options (-platform, -style, ...) out of argv, which would let the
    // second word decide.
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    // From here a host's SIGTERM closes the show as a click does, even
    // while the program is still reaching the X server.
    platform::holdTerminationSignals();
    QApplication app(argc, argv);
    platform::prepareJapaneseDesktop();
    const QString title = platform::applicationTitle();
    // Only the name: a display name would be appended to every window title
    // the window manager shows, and each window shows exactly its caption.
    QApplication::setApplicationName(title);
    if (vemra::isFullScreenShow(arguments) && !vemra::TakeShowLock()) {
        std::fprintf(stderr, "%s: a show already runs on this display\n", qPrintable(title));
        return 0;
    }

    // An error that escapes start-up is shown to the user and ends the
    // program; it never reaches the event loop.
    try {
        TVemraMainForm mainForm(arguments);
        if (!platform::applicationTerminated()) {
            if (!mainForm.isVisible())
                mainForm.showScreenSaverWindow();
            QApplication::exec();
            // Closed, settings written: a picture decoded ahead need not be waited for.
            mainForm.ExitIfDecoding();
        }
    } catch (const std::exception& e) {
        QMessageBox::critical(nullptr, title, QString::fromLocal8Bit(e.what()));
        return 1;
    } catch (...) {
        QMessageBox::critical(nullptr, title, QString());
        return 1;
    }
    return platform::applicationExitStatus();
}
