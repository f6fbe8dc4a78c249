/*
 * Holds reference and delta values for each node and serves them as numbered pages. command()
 * selects the mode and page and marks it busy, poll() counts down until it is ready, and page()
 * then builds the bytes from the current values. References change only when a new reference frame
 * begins, so the pages of one frame agree with each other.
 */
#include "boardsim/model/diagnostic_pages.h"

#include <algorithm>
#include <cmath>

namespace boardsim {
namespace {

constexpr uint8_t MODE_DELTAS = 0x10;
constexpr uint8_t MODE_REFERENCES = 0x11;
constexpr uint8_t NEXT_PAGE = 0x01;
constexpr int BANDED_ROWS = 27;
constexpr int BANDED_PASSES = 3;
constexpr int BANDED_PAGES_PER_PASS = 8;

// Plausible untouched-panel values that vary from node to node.
uint16_t default_reference(int x, int y) { return uint16_t(15500 + (x * 37 + y * 11) % 601); }
int16_t default_delta(int x, int y) { return int16_t((x * 5 + y * 3) % 9 - 4); }

}  // namespace

DiagnosticPages::DiagnosticPages(DiagnosticConfig config, MatrixLayout layout)
    : config_(std::move(config)), layout_(layout), random_(config_.variation.seed) {
    references_.resize(size_t(layout_.x) * layout_.y);
    deltas_.resize(references_.size());
    for (int x = 0; x < layout_.x; ++x) {
        for (int y = 0; y < layout_.y; ++y) {
            references_[size_t(x) * layout_.y + y] = default_reference(x, y);
            deltas_[size_t(x) * layout_.y + y] = default_delta(x, y);
        }
    }
    for (const NodeValue &node : config_.nodes) {
        if (node.x < layout_.x && node.y < layout_.y) {
            references_[size_t(node.x) * layout_.y + node.y] = node.reference;
            deltas_[size_t(node.x) * layout_.y + node.y] = node.delta;
        }
    }
    // The means are copied after the configured nodes are applied, so those nodes vary around
    // their configured values.
    if (config_.variation.any())
        means_ = references_;
}

void DiagnosticPages::vary_references() {
    const RunVariation &v = config_.variation;
    // The distribution needs a positive deviation; the 1.0 only satisfies that, as no noise is
    // drawn when sigma is 0.
    std::normal_distribution<double> noise(0.0, v.sigma > 0 ? v.sigma : 1.0);
    // The current frame is already counted: with drift_after 1, run 1 gets no offset and run 3
    // gets two steps. Each run starts from means_, so noise does not accumulate.
    const double offset = double(std::max(0L, reference_frames_ - v.drift_after)) * v.drift_step;
    for (int x = 0; x < layout_.x; ++x) {
        for (int y = 0; y < layout_.y; ++y) {
            const size_t i = size_t(x) * layout_.y + y;
            double value = means_[i];
            if (v.sigma > 0)
                value += noise(random_);
            if (v.drift_x < 0 || (v.drift_x == x && v.drift_y == y))
                value += offset;
            references_[i] = uint16_t(std::clamp(std::lround(value), 0L, 65535L));
        }
    }
}

uint16_t DiagnosticPages::reference(int x, int y) const {
    // Banded pages cover 27 rows whatever the matrix size, so rows beyond it reach this check and
    // read as 0.
    if (x < 0 || y < 0 || x >= layout_.x || y >= layout_.y)
        return 0;
    return references_[size_t(x) * layout_.y + y];
}

int16_t DiagnosticPages::delta(int x, int y) const {
    if (x < 0 || y < 0 || x >= layout_.x || y >= layout_.y)
        return 0;
    return deltas_[size_t(x) * layout_.y + y];
}

uint16_t DiagnosticPages::value(uint8_t mode, int x, int y) const {
    return mode == MODE_REFERENCES ? reference(x, y) : uint16_t(delta(x, y));
}

bool DiagnosticPages::banded() const { return layout_.family_id == 0xA0 && layout_.variant_id == 0x00; }

bool DiagnosticPages::command(uint8_t value) {
    if (value == MODE_DELTAS || value == MODE_REFERENCES) {
        mode_ = value;
        number_ = 0;
        if (value == MODE_REFERENCES) {
            ++reference_frames_;
            if (config_.variation.any())
                vary_references();
        }
    } else if (value == NEXT_PAGE && mode_ != 0) {
        number_ += 1;
    } else {
        // A refused command also cancels a pending one, but mode and page number stay, so a later
        // 0x01 continues from there.
        busy_ = false;
        return false;
    }
    busy_ = true;
    polls_left_ = config_.busy_polls;
    return true;
}

bool DiagnosticPages::poll() {
    if (!busy_ || number_ == config_.stuck_page)
        return false;
    // With busy_polls at 2, two polls return false and the third completes the page.
    if (polls_left_ > 0) {
        polls_left_ -= 1;
        return false;
    }
    busy_ = false;
    return true;
}

bool DiagnosticPages::node_of(int number, size_t k, int *x, int *y) const {
    const size_t per_page = layout_.page_size < 2 ? 0 : (layout_.page_size - 2) / 2;
    if (!banded()) {
        // A 130-byte page holds 64 values, so on a matrix with 52 columns the first value of page
        // 1 has index 64: x 1, y 12.
        const size_t index = size_t(number) * per_page + k;
        if (layout_.y == 0 || index >= size_t(layout_.x) * layout_.y)
            return false;
        *x = int(index / layout_.y);
        *y = int(index % layout_.y);
        return true;
    }
    const int pass = number / BANDED_PAGES_PER_PASS;
    // The index restarts in each pass. With 42 columns a band is 14 wide, so page 9 is the second
    // page of pass 1 and its first value, index 64, is x 4, y 14 + 8 = 22.
    const size_t index = size_t(number % BANDED_PAGES_PER_PASS) * per_page + k;
    const int band = layout_.y / BANDED_PASSES;
    if (band == 0 || pass >= BANDED_PASSES || index >= size_t(BANDED_ROWS) * band)
        return false;
    *x = int(index / band);
    *y = pass * band + int(index % band);
    return true;
}

std::vector<uint8_t> DiagnosticPages::page() const {
    std::vector<uint8_t> bytes(layout_.page_size, 0);
    if (bytes.size() < 2)
        return bytes;
    bytes[0] = number_ == config_.wrong_mode_page ? uint8_t(mode_ ^ 0x80) : mode_;
    bytes[1] = uint8_t(number_ == config_.wrong_number_page ? number_ + 1 : number_);
    for (size_t k = 0; 2 + 2 * k + 1 < bytes.size(); ++k) {
        int x = 0, y = 0;
        // The index grows with k, so the first miss ends the frame and the rest of the page stays
        // zero.
        if (!node_of(number_, k, &x, &y))
            break;
        const uint16_t v = value(mode_, x, y);
        bytes[2 + 2 * k] = uint8_t(v);
        bytes[3 + 2 * k] = uint8_t(v >> 8);
    }
    return bytes;
}

}  // namespace boardsim
