/*
 * Builds the About box once, in its constructor: each control is placed in dialog units, turned
 * into pixels, and owned by the dialog through Qt's parent links.
 */
#include "shell/about_dlg.h"

#include "shell/dialog_units.h"
#include "shell/resource_ids.h"

#include <QIcon>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>

namespace quillfen {
namespace {

constexpr int ICON_PIXELS = 32;  // a static icon control shows the icon at the standard size

QLabel *AddLabel(QWidget *parent, const QRect &dlu) {
    auto *label = new QLabel(parent);
    label->setGeometry(DluToPixels(dlu));
    return label;
}

}  // namespace

CAboutDlg::CAboutDlg(QWidget *parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("关于 Quillfen"));
    // DluToPixels works from constant base units, not from this font, so another point size would
    // change the text but move no control.
    QFont dialogFont = font();
    dialogFont.setPointSize(9);
    setFont(dialogFont);
    // 231 x 327 units come to 404 x 572 pixels: 404.25 and 572.25, rounded.
    setFixedSize(DluToPixels(QSize(231, 327)));

    QLabel *icon = AddLabel(this, QRect(14, 14, 20, 20));
    // The 20-unit frame would be 35 pixels square; only its corner position is kept.
    icon->resize(ICON_PIXELS, ICON_PIXELS);
    icon->setPixmap(QIcon(APP_ICON_PATH).pixmap(ICON_PIXELS, ICON_PIXELS));

    QLabel *product = AddLabel(this, QRect(42, 14, 182, 8));
    product->setTextFormat(Qt::PlainText);  // shown as written, no markup or mnemonics
    product->setText(QStringLiteral("Corvelle，1.1 版"));
    AddLabel(this, QRect(42, 26, 114, 8))->setText(QStringLiteral("版权所有 (C) 2019 Corvelle"));
    AddLabel(this, QRect(42, 36, 114, 8))->setText(QStringLiteral("Build: 2019-07-28"));

    // A bitmap static takes the size of its picture.
    QLabel *picture = AddLabel(this, QRect(6, 54, 217, 240));
    const QPixmap aboutPicture(ABOUT_PICTURE_PATH);
    picture->setPixmap(aboutPicture);
    // A picture that fails to load has size 0 x 0, which collapses the label.
    picture->resize(aboutPicture.size());

    auto *ok = new QPushButton(QStringLiteral("确定"), this);
    ok->setGeometry(DluToPixels(QRect(7, 298, 217, 22)));
    ok->setDefault(true);
    ok->setFocus();
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
}

}  // namespace quillfen
