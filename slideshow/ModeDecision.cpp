#include "slideshow/ModeDecision.h"

#include <cerrno>
#include <cstdlib>

namespace vemra {

StartMode decideMode(const QString& firstArgument) {
    struct Switch {
        QChar letter;
        StartMode mode;
    };
    static constexpr Switch kSwitches[] = {
        {u'c', StartMode::Configuration}, {u'f', StartMode::Configuration},
        {u'p', StartMode::Preview},       {u'a', StartMode::None},
        {u's', StartMode::Slideshow},     {u'v', StartMode::None},
    };
    // The words XScreenSaver and xsecurelock pass, spelt as they spell them
    // (XScreenSaver 6 rewrites "-root" in its list to "--root"). Nothing
    // shorter: a user's "/random" must not start a show only a signal can end.
    if (firstArgument == QLatin1String("-root") || firstArgument == QLatin1String("--root"))
        return StartMode::HostRoot;
    if (firstArgument == QLatin1String("-window-id") ||
        firstArgument == QLatin1String("--window-id"))
        return StartMode::HostWindow;
    const QString head = firstArgument.left(2).toLower();
    if (head.size() != 2 || (head[0] != QLatin1Char('/') && head[0] != QLatin1Char('-')))
        return StartMode::Configuration;
    for (const Switch& s : kSwitches) {
        if (head[1] == s.letter)
            return s.mode;
    }
    return StartMode::Configuration;
}

namespace {

// A window id as strtoul with base 0 reads it, the whole text and nothing
// else: "12abc", a sign, an empty text or a value beyond 32 bits is no id.
std::optional<unsigned long> parseWindowId(const QByteArray& text) {
    const QByteArray t = text.trimmed();
    if (t.isEmpty() || t.front() == '-' || t.front() == '+')
        return std::nullopt;
    errno = 0;
    char* end = nullptr;
    const unsigned long id = std::strtoul(t.constData(), &end, 0);
    if (errno != 0 || end != t.constData() + t.size() || id == 0 || id > 0xFFFFFFFFul)
        return std::nullopt;
    return id;
}

HostWindowChoice fromText(const QByteArray& text, const QString& origin) {
    HostWindowChoice choice;
    choice.window = parseWindowId(text);
    if (!choice.window)
        choice.error = QStringLiteral("%1: \"%2\" is not a window id")
                           .arg(origin, QString::fromLocal8Bit(text));
    return choice;
}

} // namespace

HostWindowChoice chooseHostWindow(StartMode mode, const QStringList& arguments,
                                  const QByteArray& environmentWindow) {
    if (mode == StartMode::HostWindow) {
        if (arguments.size() < 2)
            return {std::nullopt, QStringLiteral("%1 needs a window id").arg(arguments.value(0))};
        return fromText(arguments[1].toLocal8Bit(), arguments[0]);
    }
    if (mode != StartMode::HostRoot)
        return {};
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        if (arguments[i] == QLatin1String("--window-id") ||
            arguments[i] == QLatin1String("-window-id")) {
            if (i + 1 >= arguments.size())
                return {std::nullopt, QStringLiteral("%1 needs a window id").arg(arguments[i])};
            return fromText(arguments[i + 1].toLocal8Bit(), arguments[i]);
        }
    }
    if (!environmentWindow.isEmpty())
        return fromText(environmentWindow, QStringLiteral("XSCREENSAVER_WINDOW"));
    return {};
}

} // namespace vemra
