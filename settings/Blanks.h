#pragma once

#include <QString>
#include <QStringView>

// The settings and list files count spaces and tabs as blanks, nothing else:
// an ideographic or no-break space at the end of a folder name is part of it.
inline bool isBlank(QChar c) {
    return c == u' ' || c == u'\t';
}

inline QStringView trimBlanksStart(QStringView s) {
    qsizetype n = 0;
    while (n < s.size() && isBlank(s[n]))
        ++n;
    return s.sliced(n);
}

inline QStringView trimBlanksEnd(QStringView s) {
    qsizetype n = s.size();
    while (n > 0 && isBlank(s[n - 1]))
        --n;
    return s.first(n);
}

inline QStringView trimBlanks(QStringView s) {
    return trimBlanksEnd(trimBlanksStart(s));
}
