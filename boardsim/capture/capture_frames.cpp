/*
 * Follows the station's register traffic to rebuild its diagnostic frames. load() must come first:
 * its device tells wrote() which address takes the diagnostic command. A mode command there opens
 * a frame, read() gathers bytes until the page is whole and unpacks it, and a next-page command
 * opens the following page. After the last page of the last pass, frame_done() keeps a reference
 * frame, or adds a delta frame to the kept one and reports through the PageRead.
 */
#include "boardsim/capture/capture_frames.h"

#include "access/device.h"
#include "boardsim/capture/text_format.h"
#include "mapview/map_model.h"

#include <algorithm>

namespace boardsim {
namespace {

constexpr const char *INDENT = "\n            ";
constexpr int VALUES_PER_LINE = 26;  // half an X line of the station's matrix
constexpr size_t NODES_LISTED = 8;

// Values lie X line after X line: with a y_count of 20, X 3 Y 5 is at index 65. The caller keeps x
// and y inside the frame.
int16_t value_at(const quillfen::DiagnosticReader &frame, int32_t x, int32_t y) {
    return int16_t(frame.values[size_t(x) * size_t(frame.y_count) + size_t(y)]);
}

}  // namespace

DiagnosticFrames::DiagnosticFrames() = default;
DiagnosticFrames::~DiagnosticFrames() = default;

void DiagnosticFrames::load(const std::vector<uint8_t> &block) {
    auto device = std::make_unique<quillfen::TouchDevice>();
    quillfen::touch_load_info(device.get(), block);
    // Both readers go first, since each holds a plain pointer to the device about to be replaced.
    reader_.reset();
    references_.reset();
    device_ = device->info != nullptr ? std::move(device) : nullptr;
}

void DiagnosticFrames::wrote(uint16_t address, const std::vector<uint8_t> &data) {
    if (!device_ || data.empty())
        return;
    const uint16_t processor =
        quillfen::touch_object_address(device_.get(), quillfen::OBJECT_COMMAND_PROCESSOR, 0);
    if (processor == 0 || address != processor + quillfen::DIAG_COMMAND_OFFSET)
        return;
    const uint8_t command = data[0];
    // A next-page command counts only once the current page is whole. Sent earlier, it falls
    // through to the reset below and the frame is dropped, not continued with a gap.
    if (command == quillfen::DIAG_NEXT_PAGE && reader_ && page_done_) {
        page_seen_.assign(reader_->data_size, false);
        page_done_ = false;
        return;
    }
    reader_.reset();
    if (command != quillfen::DIAG_MODE_DELTAS && command != quillfen::DIAG_MODE_REFERENCES)
        return;
    quillfen::DiagnosticReader reader{};
    reader.device = device_.get();
    reader.mode = command;
    if (quillfen::diag_prepare(&reader) != quillfen::RESULT_OK)
        return;
    quillfen::diag_begin_pass(&reader, 0);
    reader_ = std::move(reader);
    page_seen_.assign(reader_->data_size, false);
    page_done_ = false;
}

DiagnosticFrames::PageRead DiagnosticFrames::read(uint16_t address,
                                                  const std::vector<uint8_t> &data) {
    PageRead page;
    if (!reader_ || page_done_)
        return page;
    quillfen::DiagnosticReader &r = *reader_;
    for (size_t i = 0; i < data.size(); ++i) {
        // Widened to size_t so that a read near the top of the address space cannot wrap. A page
        // may come in several pieces, in any order, and only the bytes inside it are stored.
        const size_t at = size_t(address) + i;
        if (at >= r.data_address && at < r.data_address + r.data_size) {
            r.page_buffer[at - r.data_address] = data[i];
            page_seen_[at - r.data_address] = true;
        }
    }
    if (std::find(page_seen_.begin(), page_seen_.end(), false) != page_seen_.end())
        return page;
    page_done_ = true;
    // A page the station would refuse ends the frame; the decoder says why.
    if (quillfen::diag_check_page(&r) != quillfen::RESULT_OK) {
        reader_.reset();
        return page;
    }
    // Unpacking moves the reader's row and column on, so the page's start is kept for
    // page_values().
    const int32_t row = r.row, column = r.column;
    quillfen::diag_unpack_page(&r);
    page.values = page_values(row, column);
    if (++r.page < r.pages_per_pass)
        return page;
    // Passes count from 0: with 2 passes, the end of pass 0 begins pass 1 and the end of pass 1
    // completes the frame. frame_done() empties reader_, so r must not be used after it.
    if (r.pass + 1 < r.passes)
        quillfen::diag_begin_pass(&r, r.pass + 1);
    else
        frame_done(page);
    return page;
}

// The values the last page stored, from (row, column) on, in the order the
// page laid them out: a line for each X line, or each part of one.
std::string DiagnosticFrames::page_values(int32_t row, int32_t column) const {
    const quillfen::DiagnosticReader &r = *reader_;
    std::string text, values;
    int32_t line_row = row, line_first = column, on_line = 0;
    auto end_line = [&](int32_t last) {
        if (on_line > 0)
            text += format_text("%sX %d Y %d..%d:", INDENT, line_row, line_first, last) + values;
        values.clear();
        on_line = 0;
    };
    int32_t last = column;
    // Two bytes make a value, but a page may be only partly used, so the walk also stops where
    // unpacking left the reader.
    for (size_t k = 0; k < r.page_data_bytes / 2u && !(row == r.row && column == r.column); ++k) {
        // A line breaks at a new row or after 26 values: a row of Y 0..40 prints as 0..25 and
        // 26..40.
        if (row != line_row || on_line == VALUES_PER_LINE) {
            end_line(last);
            line_row = row;
            line_first = column;
        }
        values += format_text(" %d", value_at(r, row, column));
        ++on_line;
        last = column;
        if (++column > r.pass_last_column) {
            row += 1;
            column = r.pass_first_column;
        }
    }
    end_line(last);
    return text;
}

// A whole frame: references are kept; deltas are added to them and checked.
void DiagnosticFrames::frame_done(PageRead &page) {
    quillfen::DiagnosticReader frame = std::move(*reader_);
    reader_.reset();
    if (frame.mode == quillfen::DIAG_MODE_REFERENCES) {
        references_ = std::move(frame);
        return;
    }
    // Without references of the same shape there is nothing to add to, and neither refusal nor
    // summary is set.
    if (!references_ || references_->x_count != frame.x_count ||
        references_->y_count != frame.y_count)
        return;
    std::string nodes;
    size_t outside = 0;
    for (int32_t x = 0; x < frame.x_count; ++x) {
        for (int32_t y = 0; y < frame.y_count; ++y) {
            const int16_t reference = value_at(*references_, x, y), delta = value_at(frame, x, y);
            // A reference of 30000 and a delta of 5000 give -30536 here, not 35000; the text below
            // compares raw with the unwrapped int sum to tell when this happened.
            const int16_t raw = int16_t(uint16_t(reference) + uint16_t(delta));
            if (raw >= quillfen::RANGE_CHECK_MIN && raw <= quillfen::RANGE_CHECK_MAX)
                continue;
            if (++outside <= NODES_LISTED)
                nodes += format_text("%sX %d Y %d reads %d (reference %d + delta %d%s)",
                                     nodes.empty() ? "" : ", ", x, y, raw, reference, delta,
                                     raw == reference + delta
                                         ? ""
                                         : ", wrapped to 16 bits as the station adds them");
        }
    }
    if (outside == 0) {
        page.summary = format_text("raw data (reference + delta) within %d..%d at every node",
                                   quillfen::RANGE_CHECK_MIN, quillfen::RANGE_CHECK_MAX);
        return;
    }
    page.refusal = format_text("raw data outside %d..%d at %zu node%s: ", quillfen::RANGE_CHECK_MIN,
                               quillfen::RANGE_CHECK_MAX, outside, outside == 1 ? "" : "s") +
                   nodes + (outside > NODES_LISTED ? ", ..." : "");
}

}  // namespace boardsim
