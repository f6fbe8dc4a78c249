#include "tools/offscreen_app.h"

#include <cstdlib>

namespace quillfen::records::tool {

std::unique_ptr<QGuiApplication> offscreen_application() {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // Qt keeps argc and argv for the application's life.
    static int argc = 1;
    static char programName[] = "quillfen-records";
    static char *argv[] = {programName, nullptr};
    return std::make_unique<QGuiApplication>(argc, argv);
}

}  // namespace quillfen::records::tool
