// Identifiers of the station's windows, controls and commands. The numbers
// are the station's own and stay fixed across platforms.
#pragma once

namespace quillfen {

constexpr int IDD_ABOUT_BOX = 100;
constexpr int IDD_MAIN_WINDOW = 102;
constexpr int IDI_APP_ICON = 128;
constexpr int IDB_ABOUT_PICTURE = 129;
constexpr int IDR_MAIN_MENU = 130;
constexpr int ID_MENU_ABOUT_INFO = 32771;

constexpr int IDC_BTN_TEST = 1000;
constexpr int IDC_MAP_VIEW = 1001;
constexpr int IDC_LOG_PANE = 1002;
constexpr int IDC_BTN_FORCE_STOP = 1003;

// Where the pictures live in the compiled-in resources.
constexpr const char *APP_ICON_PATH = ":/quillfen/app_icon.png";
constexpr const char *ABOUT_PICTURE_PATH = ":/quillfen/about_picture.png";

}  // namespace quillfen
