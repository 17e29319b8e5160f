/*
 * Turns the first command-line argument into a start mode by table lookup, falling back to the
 * settings dialog.
 */
#include "app/ModeDecision.h"

StartMode DecideMode(const QString& firstArgument) {
    struct Switch {
        QChar letter;
        StartMode mode;
    };
    static constexpr Switch kSwitches[] = {
        {u'c', StartMode::Configuration}, {u'f', StartMode::Configuration},
        {u'p', StartMode::Preview},       {u'a', StartMode::None},
        {u's', StartMode::Slideshow},     {u'v', StartMode::None},
    };
    // Text after the letter is dropped, so "/S:123" becomes "/s" and gives Slideshow.
    const QString head = firstArgument.left(2).toLower();
    if (head.size() != 2 || (head[0] != QLatin1Char('/') && head[0] != QLatin1Char('-')))
        return StartMode::Configuration;
    for (const Switch& s : kSwitches) {
        if (head[1] == s.letter)
            return s.mode;
    }
    return StartMode::Configuration;
}
