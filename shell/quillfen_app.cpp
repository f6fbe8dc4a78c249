#include "shell/quillfen_app.h"

#include "shell/quillfen_dlg.h"
#include "station/station_config.h"

#include <QMessageBox>

#include <cstdio>
#include <memory>

namespace quillfen {

bool CQuillfenApp::InitInstance() {
    // The window's station core takes the single-instance lock before
    // anything else. Only a lock held by another station stops this one; if
    // the lock cannot be made at all, the station starts anyway.
    std::unique_ptr<CQuillfenDlg> dialog;
    try {
        dialog = std::make_unique<CQuillfenDlg>(read_station_config());
    } catch (const AnotherStationRuns &refusal) {
        QMessageBox box(QMessageBox::Information, QString(), QString::fromUtf8(refusal.what()));
        box.exec();
        return false;
    }
    for (const std::string &problem : dialog->Core().Config().problems)
        std::fprintf(stderr, "quillfen: %s\n", problem.c_str());
    dialog->exec();
    return false;
}

}  // namespace quillfen
