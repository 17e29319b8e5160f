#pragma once

// Makes a Linux desktop speak and draw Japanese as the program expects.
namespace platform {

// Points every Windows Japanese face name (ＭＳ ゴシック, MS PGothic, ＭＳ 明朝,
// ...) at the IPA faces, so a font asked for by such a name draws with a
// real Japanese face instead of whatever fontconfig offers for an unknown
// name. A face that is really installed still wins over its stand-in.
void registerJapaneseFontSubstitutes();

// Installs Qt's own Japanese texts (qtbase_ja), and the few that it lacks,
// so the standard dialogs speak Japanese too. False when the translation is
// not installed; Qt's English texts stay then.
bool loadQtJapaneseTranslation();

// Both of the above: called once, right after the application object exists.
void prepareJapaneseDesktop();

} // namespace platform
