#include "platform/JapaneseDesktop.h"

#include <QCoreApplication>
#include <QFont>
#include <QLibraryInfo>
#include <QPointer>
#include <QTranslator>

namespace platform {
namespace {

// fonts-ipafont-gothic brings IPAGothic (fixed pitch) and IPAPGothic
// (proportional); fonts-ipafont-mincho the two Mincho faces. Each list ends
// on a gothic, so a machine without the Mincho faces still draws Japanese.
const QStringList kGothic{QStringLiteral("IPAGothic"), QStringLiteral("IPAPGothic")};
const QStringList kPGothic{QStringLiteral("IPAPGothic"), QStringLiteral("IPAGothic")};
const QStringList kMincho{QStringLiteral("IPAMincho"), QStringLiteral("IPAPMincho"),
                          QStringLiteral("IPAGothic")};
const QStringList kPMincho{QStringLiteral("IPAPMincho"), QStringLiteral("IPAMincho"),
                           QStringLiteral("IPAPGothic")};

struct FaceFamily {
    const QStringList* substitutes;
    QStringList names;
};

// The names settings files and forms written on Windows carry: the Japanese
// spelling (full-width letters, as Windows lists them) and the English one.
const QList<FaceFamily>& faceFamilies() {
    static const QList<FaceFamily> families{
        {&kGothic,
         {QStringLiteral("ＭＳ ゴシック"), QStringLiteral("MS Gothic"),
          QStringLiteral("ＭＳ ｺﾞｼｯｸ")}},
        {&kPGothic,
         {QStringLiteral("ＭＳ Ｐゴシック"), QStringLiteral("MS PGothic"),
          QStringLiteral("ＭＳ Ｐｺﾞｼｯｸ"), QStringLiteral("MS UI Gothic"),
          QStringLiteral("メイリオ"), QStringLiteral("Meiryo"), QStringLiteral("Meiryo UI"),
          QStringLiteral("游ゴシック"), QStringLiteral("Yu Gothic"),
          QStringLiteral("Yu Gothic UI")}},
        {&kMincho,
         {QStringLiteral("ＭＳ 明朝"), QStringLiteral("MS Mincho"), QStringLiteral("游明朝"),
          QStringLiteral("Yu Mincho")}},
        {&kPMincho, {QStringLiteral("ＭＳ Ｐ明朝"), QStringLiteral("MS PMincho")}},
    };
    return families;
}

// The few texts of Qt's dialogs that Qt's own Japanese translation lacks:
// the type column of the file chooser names folders with them.
class MissingQtTexts : public QTranslator {
public:
    using QTranslator::QTranslator;
    bool isEmpty() const override { return false; }
    QString translate(const char* context, const char* sourceText, const char* = nullptr,
                      int = -1) const override {
        if (qstrcmp(context, "QAbstractFileIconProvider") != 0)
            return {};
        if (qstrcmp(sourceText, "Folder") == 0)
            return QStringLiteral("フォルダー");
        if (qstrcmp(sourceText, "Drive") == 0)
            return QStringLiteral("ドライブ");
        return {};
    }
};

} // namespace

void registerJapaneseFontSubstitutes() {
    for (const FaceFamily& family : faceFamilies())
        for (const QString& name : family.names)
            QFont::insertSubstitutions(name, *family.substitutes);
}

bool loadQtJapaneseTranslation() {
    // All of the program's own text is Japanese whatever the locale, so Qt's
    // dialogs must not answer in the locale's language either.
    static QPointer<QTranslator> installed;
    if (installed)
        return true;
    auto* translator = new QTranslator(QCoreApplication::instance());
    if (!translator->load(QStringLiteral("qtbase_ja"),
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        delete translator;
        return false;
    }
    installed = translator;
    // The last installed is asked first: the gap filler only answers what
    // Qt's own leaves untranslated.
    QCoreApplication::installTranslator(new MissingQtTexts(QCoreApplication::instance()));
    return QCoreApplication::installTranslator(translator);
}

void prepareJapaneseDesktop() {
    registerJapaneseFontSubstitutes();
    loadQtJapaneseTranslation();
}

} // namespace platform
