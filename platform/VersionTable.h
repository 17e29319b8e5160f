#pragma once

#include <QList>
#include <QPair>
#include <QString>

#include <optional>

// The program's version information: string tables, one per translation
// (language and code page as eight hex digits, e.g. "041103a4"), each a list
// of value name and text.
struct VersionStringTable {
    QString Translation;
    QList<QPair<QString, QString>> Values;
};
struct VersionInfo {
    QList<VersionStringTable> Tables;
};

// The maker's web page: the Comments value of the version information and the
// page the About box opens.
inline const QString kMakerWebAddress = QStringLiteral("https://quorin.example/vemra/");

// The version information compiled into this program. It lists one
// translation, "041103a4" (Japanese, code page 932).
const VersionInfo& ProgramVersionInfo();

// Looks up a query of the form "\StringFileInfo\<translation>\<value name>"
// ("/" is accepted as the separator too). Names compare without regard to
// letter case, as the system's query does; there is no fallback to another
// translation. nullopt when the table or the value is missing.
std::optional<QString> QueryVersionValue(const VersionInfo& info, const QString& query);
