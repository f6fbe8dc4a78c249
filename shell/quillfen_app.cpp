#include "shell/quillfen_app.h"

#include "shell/quillfen_dlg.h"
#include "shell/single_instance.h"

#include <QMessageBox>

namespace quillfen {

bool CQuillfenApp::InitInstance() {
    // Only a lock held by another station stops this one; if the lock
    // cannot be made at all, the station starts anyway.
    if (AcquireInstanceLock(STATION_INSTANCE_NAME) == InstanceLock::AlreadyRunning) {
        QMessageBox box(QMessageBox::Information, QString(),
                        QStringLiteral("已经运行了一个程序，禁止同时开启两个相同的程序!"));
        box.exec();
        return false;
    }
    CQuillfenDlg dialog;
    dialog.exec();
    return false;
}

}  // namespace quillfen
