/*
 * Packs a grid of 16-bit values into bytes and back. encode_frame takes each value's difference to
 * the one before, starting from 0, and writes it through zigzag and put_varint; decode_frame
 * undoes the same steps in the same order, so a change to one needs the matching change in the
 * other.
 */
#include "records/frame_codec.h"

namespace quillfen::records {
namespace {

// Seven bits a byte, lowest first, with the top bit set while more follow: 300 becomes 0xAC 0x02.
void put_varint(std::string *out, uint32_t value) {
    while (value >= 0x80) {
        out->push_back(char(uint8_t(value) | 0x80));
        value >>= 7;
    }
    out->push_back(char(value));
}

// Moves the caller's p past what it read. Fails when the bytes run out or a fifth byte still asks
// for more.
bool get_varint(const uint8_t *&p, const uint8_t *end, uint32_t *value) {
    uint32_t result = 0;
    for (int shift = 0; shift < 35 && p < end; shift += 7) {
        const uint8_t byte = *p++;
        result |= uint32_t(byte & 0x7f) << shift;
        if ((byte & 0x80) == 0) {
            *value = result;
            return true;
        }
    }
    return false;
}

// Small differences of either sign get small codes: 0, -1, 1, -2 become 0, 1, 2, 3.
uint32_t zigzag(int32_t v) { return (uint32_t(v) << 1) ^ uint32_t(v >> 31); }
int32_t unzigzag(uint32_t v) { return int32_t(v >> 1) ^ -int32_t(v & 1); }

}  // namespace

std::string encode_frame(const std::vector<int16_t> &values) {
    std::string out;
    out.reserve(values.size() * 2);
    int32_t previous = 0;
    for (size_t i = 0; i < values.size();) {
        const int32_t delta = int32_t(values[i]) - previous;
        put_varint(&out, zigzag(delta));
        previous = values[i];
        ++i;
        // The count is written even when it is 0, because the decoder expects one after each zero
        // difference. The values 5, 5, 5, 7 become the bytes 10, 0, 1, 4.
        if (delta == 0) {
            uint32_t repeats = 0;
            while (i < values.size() && values[i] == previous) {
                ++repeats;
                ++i;
            }
            put_varint(&out, repeats);
        }
    }
    return out;
}

bool decode_frame(const void *data, size_t size, size_t count, std::vector<int16_t> *values) {
    values->assign(count, 0);
    const auto *p = static_cast<const uint8_t *>(data);
    const uint8_t *end = p + size;
    int32_t previous = 0;
    size_t i = 0;
    while (i < count) {
        uint32_t code;
        if (!get_varint(p, end, &code))
            return false;
        const int32_t delta = unzigzag(code);
        previous = int32_t(int16_t(previous + delta));
        (*values)[i++] = int16_t(previous);
        if (delta == 0) {
            uint32_t repeats;
            // i never exceeds count, so the subtraction cannot wrap, and a count too large for the
            // grid is refused before anything is written.
            if (!get_varint(p, end, &repeats) || repeats > count - i)
                return false;
            for (uint32_t r = 0; r < repeats; ++r)
                (*values)[i++] = int16_t(previous);
        }
    }
    // Bytes left over also mean failure.
    return p == end;
}

}  // namespace quillfen::records
