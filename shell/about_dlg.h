// The About box: the product name and version, a legal notice, the build
// date, the application icon and the About picture.
#pragma once

#include <QDialog>

namespace quillfen {

class CAboutDlg : public QDialog {
    Q_OBJECT

public:
    explicit CAboutDlg(QWidget *parent = nullptr);
};

}  // namespace quillfen
