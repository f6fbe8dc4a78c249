/*
 * Reads one frame of 16-bit values from the controller, page by page, through a command register
 * and a data object. diag_prepare must come first: it finds the addresses, works out the geometry
 * and sizes the buffers. diag_read_frame then requests, checks and unpacks each page in turn. The
 * steps share the pass, page, row and column kept in the reader, so pages have to be taken in
 * order.
 */
#include "access/diagnostic.h"

#include "access/registers.h"

#include <chrono>
#include <new>

namespace quillfen {
namespace {

// Family 0xA0 variant 0x00 delivers 27 rows in three bands of columns.
constexpr uint8_t BANDED_FAMILY = 0xA0;
constexpr uint8_t BANDED_VARIANT = 0x00;
constexpr int32_t BANDED_ROWS = 27;
constexpr int32_t BANDED_PASSES = 3;
constexpr int32_t BANDED_PAGES_PER_PASS = 8;

// A page header and at least one 16-bit value.
constexpr uint32_t MIN_DATA_SIZE = DIAG_PAGE_HEADER_BYTES + 2;

// Gives the controller time to take the command before the next poll.
void wait_poll_interval() {
    using clock = std::chrono::steady_clock;
    // Spins on the steady clock, so a change of the system time cannot stretch or cut the wait.
    const auto until = clock::now() + std::chrono::microseconds(DIAG_POLL_INTERVAL_US);
    while (clock::now() < until) {
    }
}

// diag_prepare has filled the geometry and both buffers.
bool is_prepared(const DiagnosticReader *reader) {
    // Fails before diag_prepare and after diag_release, because the page buffer's size then
    // differs from any accepted data_size.
    return reader->data_size >= MIN_DATA_SIZE && reader->page_buffer.size() == reader->data_size &&
           reader->passes > 0 && reader->total_values >= 0 &&
           reader->values.size() == size_t(reader->total_values);
}

bool is_banded(const InfoBlock &info) {
    return info.family_id == BANDED_FAMILY && info.variant_id == BANDED_VARIANT;
}

ResultCode await_command_taken(DiagnosticReader *reader) {
    // Waits before the first poll too. DIAG_POLL_LIMIT busy answers are tolerated; the next one
    // gives RESULT_TIMEOUT.
    for (int busy = 0;;) {
        wait_poll_interval();
        uint8_t command = 0;
        ResultCode result =
            touch_read_registers(reader->device, &command, uint16_t(reader->command_address), 1);
        if (result != RESULT_OK)
            return result;
        // A command byte that reads back as zero is the sign that the command was taken.
        if (command == 0)
            return RESULT_OK;
        if (++busy > DIAG_POLL_LIMIT)
            return RESULT_TIMEOUT;
    }
}

}  // namespace

ResultCode diag_prepare(DiagnosticReader *reader) {
    const TouchDevice *device = reader->device;
    uint16_t command_object = touch_object_address(device, OBJECT_COMMAND_PROCESSOR, 0);
    if (command_object == 0)
        return RESULT_OBJECT_NOT_FOUND;
    reader->command_address = uint32_t(command_object) + DIAG_COMMAND_OFFSET;
    reader->data_address = touch_object_address(device, OBJECT_DIAGNOSTIC_DATA, 0);
    if (reader->data_address == 0)
        return RESULT_OBJECT_NOT_FOUND;
    reader->data_size = touch_object_size(device, OBJECT_DIAGNOSTIC_DATA);
    // Leaves at least 2 data bytes per page, which also keeps the page count division below from
    // dividing by zero.
    if (reader->data_size < MIN_DATA_SIZE)
        return RESULT_OBJECT_NOT_FOUND;
    reader->page_data_bytes = uint8_t(reader->data_size - DIAG_PAGE_HEADER_BYTES);

    if (reader->mode != DIAG_MODE_DELTAS && reader->mode != DIAG_MODE_REFERENCES)
        return RESULT_INVALID_PARAM;
    // info cannot be null here: the lookups above return 0 without it.
    const InfoBlock &info = *device->info;
    reader->y_count = info.matrix_y_size;
    if (is_banded(info)) {
        reader->x_count = BANDED_ROWS;
        reader->passes = BANDED_PASSES;
        reader->pages_per_pass = BANDED_PAGES_PER_PASS;
        reader->total_values = BANDED_ROWS * reader->y_count;
        reader->columns_per_pass = reader->y_count / BANDED_PASSES;
    } else {
        reader->x_count = info.matrix_x_size;
        reader->passes = 1;
        reader->total_values = reader->x_count * reader->y_count;
        const int32_t bytes = reader->page_data_bytes;
        // Rounds up to whole pages: 1664 values are 3328 bytes, and at 130 bytes a page that makes
        // 26 pages.
        reader->pages_per_pass = (2 * reader->total_values - 1 + bytes) / bytes;
        reader->columns_per_pass = reader->y_count;
    }
    reader->pass = reader->page = reader->row = reader->column = 0;
    try {
        reader->page_buffer.assign(reader->data_size, 0);
        reader->values.assign(size_t(reader->total_values), 0);
    } catch (const std::bad_alloc &) {
        // The first buffer may already be allocated when the second fails; releasing both leaves
        // the reader unprepared.
        diag_release(reader);
        return RESULT_NO_MEMORY;
    }
    return RESULT_OK;
}

void diag_begin_pass(DiagnosticReader *reader, int32_t pass) {
    reader->pass = pass;
    reader->page = 0;
    // With 42 columns in 3 passes, each pass covers 14, so pass 1 runs from column 14 to 27.
    reader->pass_first_column = pass * reader->columns_per_pass;
    reader->pass_last_column = reader->pass_first_column + reader->columns_per_pass - 1;
    reader->row = 0;
    reader->column = reader->pass_first_column;
}

ResultCode diag_read_frame(DiagnosticReader *reader) {
    if (!is_prepared(reader))
        return RESULT_INVALID_PARAM;
    for (int32_t pass = 0; pass < reader->passes; ++pass) {
        diag_begin_pass(reader, pass);
        // Counts in the reader's own field because diag_read_page and diag_check_page take the
        // page number from there.
        for (reader->page = 0; reader->page < reader->pages_per_pass; ++reader->page) {
            ResultCode result = diag_read_page(reader);
            if (result != RESULT_OK)
                return result;
            // Unpacks only pages whose header matched. After an error, values still holds what
            // earlier pages stored.
            diag_unpack_page(reader);
        }
    }
    return RESULT_OK;
}

ResultCode diag_read_page(DiagnosticReader *reader) {
    if (!is_prepared(reader))
        return RESULT_INVALID_PARAM;
    // Only the very first page sends the mode. Later passes go on with DIAG_NEXT_PAGE, so a frame
    // cannot be entered in the middle.
    const bool first = reader->pass == 0 && reader->page == 0;
    const uint8_t command = first ? reader->mode : DIAG_NEXT_PAGE;
    ResultCode result =
        touch_write_registers(reader->device, &command, uint16_t(reader->command_address), 1);
    if (result != RESULT_OK)
        return result;
    // The page is read only once the command is taken; before that the data object need not hold
    // the requested page.
    result = await_command_taken(reader);
    if (result != RESULT_OK)
        return result;
    result = touch_read_registers(reader->device, reader->page_buffer.data(), uint16_t(reader->data_address),
                                  reader->data_size);
    if (result != RESULT_OK)
        return result;
    return diag_check_page(reader);
}

ResultCode diag_check_page(const DiagnosticReader *reader) {
    const std::vector<uint8_t> &page = reader->page_buffer;
    if (page.size() < DIAG_PAGE_HEADER_BYTES)
        return RESULT_UNEXPECTED_DATA;
    // Page numbers run on across passes: with 8 pages per pass, page 3 of pass 2 must say 19.
    const int64_t expected = int64_t(reader->pass) * reader->pages_per_pass + reader->page;
    if (page[0] != reader->mode || page[1] != expected)
        return RESULT_UNEXPECTED_DATA;
    return RESULT_OK;
}

// Row and column carry over between calls, so a matrix row may start on one page and end on the
// next.
void diag_unpack_page(DiagnosticReader *reader) {
    const std::vector<uint8_t> &page = reader->page_buffer;
    std::vector<uint16_t> &values = reader->values;
    for (size_t i = 0; i < reader->page_data_bytes; i += 2) {
        if (reader->row > reader->x_count)
            return;
        // Rows are y_count values apart even in a banded pass: with 52 columns, row 2, column 5 is
        // index 109.
        const int64_t index = int64_t(reader->y_count) * reader->row + reader->column;
        // Also ends the last page: 26 pages of 65 values hold 1690, and the 26 beyond 1664 are
        // dropped.
        if (index < 0 || index >= reader->total_values || size_t(index) >= values.size())
            return;
        const size_t low = DIAG_PAGE_HEADER_BYTES + i;
        // With an odd number of data bytes, the lone last one has no partner and is left out.
        if (low + 1 >= page.size())
            return;
        values[size_t(index)] = uint16_t(page[low] | (page[low + 1] << 8));
        // Wraps within the pass's own band, so after column 27 in the example of pass 1 comes
        // column 14 of the next row.
        if (++reader->column > reader->pass_last_column) {
            reader->row += 1;
            reader->column = reader->pass_first_column;
        }
    }
}

void diag_release(DiagnosticReader *reader) {
    // Swapping with an empty vector gives the memory back, where clear() would keep the capacity.
    std::vector<uint8_t>().swap(reader->page_buffer);
    std::vector<uint16_t>().swap(reader->values);
}

}  // namespace quillfen
