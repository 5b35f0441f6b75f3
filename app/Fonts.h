#pragma once
// The interface fonts. The windows are laid out for Tahoma 8 pt, with
// "Microsoft Sans Serif" as the default face; neither comes with Linux. The
// metric-compatible Tahoma of Debian's fonts-wine package is loaded when the
// system has no Tahoma of its own, and "Microsoft Sans Serif" is shown in it,
// so captions and values fit the sizes the windows are made for. Without that
// package the faces fall back to DejaVu Sans.

#include <QString>

namespace kt::app {

// Loads the fonts (once) and sets the face substitutions; returns the family
// that "Tahoma" is shown in.
QString installInterfaceFonts();

// Qt's own Russian texts (file dialogs, the standard buttons of message
// boxes: "Да", "Нет", "Отмена"), from Debian's qt6-translations-l10n; without
// that package the dialogs stay in English. Returns whether they were loaded.
bool installInterfaceTranslations();

} // namespace kt::app
