// The compact form of a node grid kept in the frames table: each value as the
// zigzag varint of its difference to the one before (neighbouring nodes differ
// little, so most raw values take one or two bytes), and a zero difference
// followed by a varint count of further zeros (flag and coverage grids,
// nearly uniform, shrink to a few bytes).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace quillfen::records {

std::string encode_frame(const std::vector<int16_t> &values);

// Decodes exactly count values; false when the bytes do not hold them.
bool decode_frame(const void *data, size_t size, size_t count, std::vector<int16_t> *values);

}  // namespace quillfen::records
