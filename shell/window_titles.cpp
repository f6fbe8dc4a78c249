/*
 * Formats the window titles from the controller's info block, or a fixed text when there is none.
 */
#include "shell/window_titles.h"

namespace quillfen {

QString FirmwareTitleAtStart(const InfoBlock &info) {
    // The version byte holds major and minor in its two halves, printed in hex: 0x23 reads "2.3".
    return QString::asprintf("TarnwickPlus(FW=%x.%x[F=%02X V=%02X B=%02X]) - 设备已经连接", info.version >> 4,
                             info.version & 0x0F, info.family_id, info.variant_id, info.build);
}

QString FirmwareTitleOnDeviceChange(const InfoBlock &info) {
    return QString::asprintf("TarnwickPlus(Firmware Version %x.%x) - 设备已经连接", info.version >> 4,
                             info.version & 0x0F);
}

QString NotConnectedTitle() { return QStringLiteral("TarnwickPro - 未找到设备"); }

}  // namespace quillfen
