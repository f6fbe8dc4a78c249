// The station program: one window, no command line; its settings are the
// station configuration (station/station_config.h).
#include "shell/quillfen_app.h"

#include <QApplication>

#include <cstdio>
#include <cstdlib>

namespace {

bool IsSet(const char *name) {
    const char *value = std::getenv(name);
    return value != nullptr && *value != '\0';
}

}  // namespace

int main(int argc, char **argv) {
    // Without any display Qt would abort with a stack trace: say what to do instead.
    if (!IsSet("QT_QPA_PLATFORM") && !IsSet("DISPLAY") && !IsSet("WAYLAND_DISPLAY")) {
        std::fprintf(stderr, "quillfen: no display (DISPLAY and WAYLAND_DISPLAY are unset); "
                             "start it on a desktop, or under a virtual one: xvfb-run -a quillfen\n");
        return 1;
    }
    QApplication application(argc, argv);
    quillfen::CQuillfenApp station;
    station.InitInstance();
    return 0;
}
