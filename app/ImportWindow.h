#pragma once
// "Импорт данных" of the subjects toolbar: the import window over the main
// window's register, refused while a risk run holds the window.

class TForm2;

namespace kt::app {

// Shows the import window modally (made once, kept for the whole run); after
// it closes, the subjects list is read again.
void openImportWindow(TForm2 *window);

} // namespace kt::app
