#include "app/Vemra32Main.h"
#include "platform/Application.h"
#include "platform/JapaneseDesktop.h"

#include <QApplication>
#include <QMessageBox>

#include <exception>

int RunProgram(int& argc, char** argv) {
    QApplication app(argc, argv);
    platform::prepareJapaneseDesktop();
    const QString title = platform::applicationTitle();
    QApplication::setApplicationName(title);
    QApplication::setApplicationDisplayName(title);

    // An error that escapes start-up is shown to the user and ends the
    // program; it never reaches the event loop.
    try {
        TVemraMainForm mainForm(QApplication::arguments().mid(1));
        if (!platform::applicationTerminated()) {
            if (!mainForm.isVisible())
                mainForm.showScreenSaverWindow();
            QApplication::exec();
        }
    } catch (const std::exception& e) {
        QMessageBox::critical(nullptr, title, QString::fromLocal8Bit(e.what()));
    } catch (...) {
        QMessageBox::critical(nullptr, title, QString());
    }
    return 0;
}
