// The main window's titles: the connected controller's firmware, or that no
// device was found.
#pragma once

#include "access/device.h"

#include <QString>

namespace quillfen {

// At start-up: version, family, variant and build.
QString FirmwareTitleAtStart(const InfoBlock &info);
// After a device arrival or removal: the version only.
QString FirmwareTitleOnDeviceChange(const InfoBlock &info);
QString NotConnectedTitle();

}  // namespace quillfen
