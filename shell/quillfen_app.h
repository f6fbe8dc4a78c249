// The application object: refuses a second copy of the station, then runs
// the main window modally; the station lives exactly as long as that window.
#pragma once

namespace quillfen {

class CQuillfenApp {
public:
    // Runs the station. Returns false on every path: there is nothing to run
    // after the main window has closed.
    bool InitInstance();
};

}  // namespace quillfen
