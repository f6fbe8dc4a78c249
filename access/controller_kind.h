// The one kind of touch controller this station's boards carry: family 0xA2,
// variant 0x00 or 0x0B, with a matrix of 32 X lines by 52 Y lines. The
// identity test admits no other, and the frames read from it are laid out X
// line by X line with a stride of MATRIX_Y_LINES.
#pragma once

#include <cstdint>

namespace quillfen {

constexpr uint8_t CONTROLLER_FAMILY = 0xA2;
constexpr uint8_t CONTROLLER_VARIANT_A = 0x00;
constexpr uint8_t CONTROLLER_VARIANT_B = 0x0B;
constexpr int MATRIX_X_LINES = 32;
constexpr int MATRIX_Y_LINES = 52;
constexpr int MATRIX_NODES = MATRIX_X_LINES * MATRIX_Y_LINES;

constexpr bool is_controller_variant(uint8_t variant) {
    return variant == CONTROLLER_VARIANT_A || variant == CONTROLLER_VARIANT_B;
}

}  // namespace quillfen
