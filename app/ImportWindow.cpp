/*
 * Opens the modal import window over the main window and keeps the main window's lists in step
 * with it. The form is made at the first call as a child of the main window and found again later;
 * two callbacks let it close and reopen the lists.
 */
#include "app/ImportWindow.h"

#include "app/MainUnit.h"
#include "app/ResultTabs.h"
#include "app/VdTabs.h"
#include "data/Connections.h"
#include "data/Home.h"
#include "import/UnitLog.h"
#include "register/SubjectsList.h"

namespace kt::app {

void openImportWindow(TForm2 *window)
{
    if (window->IsRunning) {
        window->showMessage(QStringLiteral("Расчет запущен!"));
        return;
    }
    auto *form = window->findChild<TForm7 *>();
    if (!form) {
        const QString address = kt::registerAddress(window->ADOConnection());
        form = new TForm7(address, kt::home::stagingFileOf(address), window);
        // The form is a child of the window, so the captured pointer stays valid as long as the
        // callbacks do.
        form->closeLists = [window] {
            // The lists that showed the cleared rows.
            if (window->resultTabs) {
                window->resultTabs->QueryRisk.close();
                window->resultTabs->QueryRisk2.close();
            }
            if (window->vdTabs)
                window->vdTabs->QueryRisk1.close();
            window->TableSubject.close();
            // Panels 1 and 3 hold the subject and object positions, which mean nothing once the
            // lists are closed.
            window->setPanelText(1, QString());
            window->setPanelText(3, QString());
        };
        form->reopenLists = [window] {
            if (!window->TableSubject.isOpen())
                window->TableSubject.open();
        };
    }
    form->exec();
    // If the form left the list closed, there is nothing to read again.
    if (window->TableSubject.isOpen() && window->subjectsList)
        window->subjectsList->refresh();
}

} // namespace kt::app
