// The simulated board's touch panel: 32 X lines by 52 Y lines. Its controller
// reports this matrix unless a scenario says otherwise, and the bridge's delta
// stream lays every frame out X line by X line with a stride of PANEL_Y_LINES.
#pragma once

namespace boardsim {

constexpr int PANEL_X_LINES = 32;
constexpr int PANEL_Y_LINES = 52;

}  // namespace boardsim
