#include "slideshow/InfoText.h"

#include "platform/TextEncoding.h"

QString BuildInfoText(const ScreenSaverSettings& s, const QString& path, const QDateTime& now,
                      const TImageFacts& facts) {
    if (s.fDispFname == 0)
        return {};
    // A name that is not UTF-8 shows its other bytes as replacement marks.
    QString text = readableFileName(path);
    if (s.fDispFullPath == 0)
        text = text.mid(text.lastIndexOf(QLatin1Char('/')) + 1);
    // "/" and ":" whatever the locale, so the line reads the same everywhere.
    if (s.fNowTime != 0)
        text = now.toString(QStringLiteral("yyyy/MM/dd HH:mm:ss ")) + text;
    if (s.fDispSize != 0)
        text += QStringLiteral("(%1*%2*%3)").arg(facts.Width).arg(facts.Height).arg(facts.BitCount);
    return text;
}

QFont InfoFont(const ScreenSaverSettings& s) {
    QFont font(s.FontName);
    // Points to pixels at 96 per inch, rounded as the classic MulDiv does.
    const int pixels = (qAbs(s.FontSize) * 96 + 36) / 72;
    font.setPixelSize(qMax(1, pixels));
    ApplyFontStyle(font, s.FontStyle);
    return font;
}

QColor InfoColor(const ScreenSaverSettings& s) {
    return ColorFromBgr(s.FontColor);
}
