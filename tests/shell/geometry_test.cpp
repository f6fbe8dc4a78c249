// The window's geometry and titles as pure functions: dialog units to pixels,
// the layout rule, and the title formats.
#include "shell/dialog_units.h"
#include "shell/window_titles.h"

#include <gtest/gtest.h>

namespace quillfen {
namespace {

TEST(DialogUnits, ConvertWithTheTemplateFontsBaseUnits) {
    // 7 x 14 base units: 1.75 pixels per unit, rounded half away from zero.
    EXPECT_EQ(DluToPixels(QSize(354, 341)), QSize(620, 597));  // main window client area
    EXPECT_EQ(DluToPixels(QSize(231, 327)), QSize(404, 572));  // About box
    EXPECT_EQ(DluToPixels(QRect(6, 198, 282, 30)), QRect(11, 347, 494, 53));
    EXPECT_EQ(DluToPixels(QRect(6, 54, 217, 240)), QRect(11, 95, 380, 420));  // the picture's frame
    EXPECT_EQ(DluToPixelsX(-6), -11);
}

TEST(MainWindowLayout, PlacesTheFourControlsByTheClientSize) {
    struct Case {
        QSize client;
        MainWindowLayout expected;
    };
    const Case cases[] = {
        {{400, 300}, {{10, 10, 380, 30}, {10, 45, 280, 60}, {295, 45, 100, 60}, {10, 110, 385, 180}}},
        {{1200, 800}, {{10, 10, 1180, 530}, {10, 545, 1080, 60}, {1095, 545, 100, 60}, {10, 610, 1185, 180}}},
        // Less than 270 pixels high: the map's height is passed on negative.
        {{300, 200}, {{10, 10, 280, -70}, {10, -55, 180, 60}, {195, -55, 100, 60}, {10, 10, 285, 180}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.client.width() << " x " << c.client.height());
        const MainWindowLayout layout = ComputeMainWindowLayout(c.client.width(), c.client.height());
        EXPECT_EQ(layout.mapView, c.expected.mapView);
        EXPECT_EQ(layout.testButton, c.expected.testButton);
        EXPECT_EQ(layout.forceStopButton, c.expected.forceStopButton);
        EXPECT_EQ(layout.logPane, c.expected.logPane);
    }
}

TEST(WindowTitles, ShowTheFirmwareInHexadecimal) {
    InfoBlock info{0xA6, 0x14, 0x21, 0xAA, 32, 52, 0};
    EXPECT_EQ(FirmwareTitleAtStart(info), QStringLiteral("TarnwickPlus(FW=2.1[F=A6 V=14 B=AA]) - 设备已经连接"));
    EXPECT_EQ(FirmwareTitleOnDeviceChange(info), QStringLiteral("TarnwickPlus(Firmware Version 2.1) - 设备已经连接"));

    // Nibbles print lower-case, one digit each; bytes upper-case, two digits.
    InfoBlock other{0x02, 0x0B, 0xAF, 0x05, 32, 52, 0};
    EXPECT_EQ(FirmwareTitleAtStart(other), QStringLiteral("TarnwickPlus(FW=a.f[F=02 V=0B B=05]) - 设备已经连接"));
    EXPECT_EQ(NotConnectedTitle(), QStringLiteral("TarnwickPro - 未找到设备"));
}

}  // namespace
}  // namespace quillfen
