#pragma once
// Internal helpers shared by the reader and the writer.

#include <QString>
#include <QStringView>

namespace kt::xlsx::detail {

// What a write that failed in `folder` says: a full disk by its name (the
// system often gives no reason for a short write), else `what`.
QString writeFailure(const QString &folder, const QString &what);


// Decodes the _xHHHH_ escapes of OOXML texts (_x000D_ is a carriage return).
QString decodeEscapes(const QString &s);
// Encodes what XML cannot carry (control characters, a carriage return) and
// a literal "_xHHHH_" as such escapes.
QString encodeEscapes(const QString &s);

// Content types
inline const char *kTemplateMain = "application/vnd.openxmlformats-officedocument.spreadsheetml.template.main+xml";
inline const char *kWorkbookMain = "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml";
inline const char *kMacroTemplateMain = "application/vnd.ms-excel.template.macroEnabled.main+xml";
inline const char *kMacroWorkbookMain = "application/vnd.ms-excel.sheet.macroEnabled.main+xml";

} // namespace kt::xlsx::detail
