/*
 * Builds the program's version strings once and answers path-like queries on them.
 * ProgramVersionInfo() owns the single table set; QueryVersionValue() works on whichever set it is
 * handed and keeps no state.
 */
#include "platform/VersionTable.h"

#include "platform/Application.h"

namespace {

VersionInfo BuildProgramVersionInfo() {
    const QString title = platform::applicationTitle();
    VersionStringTable table;
    table.Translation = QStringLiteral("041103a4");
    table.Values = {
        {QStringLiteral("CompanyName"), QStringLiteral("Quorin")},
        {QStringLiteral("FileDescription"), QStringLiteral("多機能画像スクリーンセーバー")},
        {QStringLiteral("FileVersion"), QStringLiteral("3.0.0.0")},
        {QStringLiteral("InternalName"), title},
        {QStringLiteral("LegalCopyright"), QStringLiteral("Copyright (C) Quorin")},
        {QStringLiteral("OriginalFilename"), title},
        {QStringLiteral("ProductName"), title},
        {QStringLiteral("ProductVersion"), QStringLiteral("3.0.0.0")},
        {QStringLiteral("Comments"), kMakerWebAddress},
    };
    return VersionInfo{{table}};
}

} // namespace

const VersionInfo& ProgramVersionInfo() {
    // Built on the first call, so the application title is read at that moment and stays fixed in
    // the table afterwards.
    static const VersionInfo info = BuildProgramVersionInfo();
    return info;
}

std::optional<QString> QueryVersionValue(const VersionInfo& info, const QString& query) {
    QString normal = query;
    normal.replace(QLatin1Char('/'), QLatin1Char('\\'));
    // Skipping empty parts drops the leading separator: "\StringFileInfo\041103a4\FileVersion"
    // gives exactly three parts.
    const QStringList parts = normal.split(QLatin1Char('\\'), Qt::SkipEmptyParts);
    // compare() returns 0 for equal text, so a nonzero result here and below means a mismatch.
    if (parts.size() != 3 || parts[0].compare(QLatin1String("StringFileInfo"), Qt::CaseInsensitive))
        return std::nullopt;
    for (const VersionStringTable& table : info.Tables) {
        if (table.Translation.compare(parts[1], Qt::CaseInsensitive))
            continue;
        for (const auto& [name, value] : table.Values)
            if (!name.compare(parts[2], Qt::CaseInsensitive))
                return value;
        // The first table with the wanted translation settles the answer.
        return std::nullopt;
    }
    return std::nullopt;
}
