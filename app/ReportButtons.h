#pragma once
// The report buttons of the main window wired to the report commands.

class TForm2;

namespace kt::app {
// Enables and connects " Excel" (with "табл. в Excel" and "для
// прокуратуры"), "Экспорт в шаблон", the lists' "Табл. в Excel" and
// "Категории риска"; makes the window's report commands (TForm2::reports).
void wireReportButtons(TForm2 *w);
} // namespace kt::app
