// Diagnostic frames: one 16-bit value per node of the touch matrix, read page
// by page through the diagnostic-data object (37) after a diagnostic command
// written to the command processor (object 6, register 5).
//
// diag_prepare, diag_begin_pass, diag_check_page and diag_unpack_page only
// interpret bytes already held by the reader; diag_read_page and
// diag_read_frame talk to the controller.
#pragma once

#include "access/device.h"

#include <cstdint>
#include <vector>

namespace quillfen {

constexpr uint8_t OBJECT_COMMAND_PROCESSOR = 6;
constexpr uint8_t OBJECT_DIAGNOSTIC_DATA = 37;
// The diagnostic command register within object 6.
constexpr uint16_t DIAG_COMMAND_OFFSET = 5;

constexpr uint8_t DIAG_MODE_DELTAS = 0x10;      // mutual-capacitance deltas
constexpr uint8_t DIAG_MODE_REFERENCES = 0x11;  // mutual-capacitance references
constexpr uint8_t DIAG_NEXT_PAGE = 0x01;
// Bytes of a page before its data: the mode and the page number.
constexpr uint32_t DIAG_PAGE_HEADER_BYTES = 2;
// Reads of the command register after the one that started polling that may
// still find it busy: at most 501 reads per page.
constexpr int DIAG_POLL_LIMIT = 500;
constexpr int DIAG_POLL_INTERVAL_US = 50;

// The state of one frame read. The caller sets device and mode, calls
// diag_prepare and diag_read_frame, takes the values and releases the buffers
// (diag_release, or by letting the reader go).
struct DiagnosticReader {
    TouchDevice *device;
    int32_t x_count;            // rows of values (X lines)
    int32_t y_count;            // values per row (Y lines); the row stride in values
    int32_t total_values;
    int32_t passes;             // times the page sequence is run
    int32_t pages_per_pass;
    int32_t columns_per_pass;   // columns of each row one pass fills
    int32_t pass_first_column;  // columns the current pass fills
    int32_t pass_last_column;
    uint8_t page_data_bytes;    // size of object 37 minus the header
    uint8_t mode;               // DIAG_MODE_DELTAS or DIAG_MODE_REFERENCES
    uint32_t command_address;   // object 6 instance 0 + 5
    uint32_t data_address;      // object 37 instance 0
    uint32_t data_size;         // size of object 37
    int32_t pass;               // current pass, from 0
    int32_t page;               // current page within the pass, from 0
    int32_t row;                // where the next value goes
    int32_t column;
    std::vector<uint8_t> page_buffer;  // the last page read, data_size bytes
    std::vector<uint16_t> values;      // (row, column) at y_count * row + column
};

// Fills the geometry and allocates both buffers, zeroed. RESULT_OK;
// RESULT_OBJECT_NOT_FOUND when object 6 or 37 is absent, or object 37 is too
// small to hold a page header and a value (size below 4, or reading as 0);
// RESULT_INVALID_PARAM for a mode other than 0x10 and 0x11; RESULT_NO_MEMORY
// when a buffer cannot be allocated (nothing is left allocated).
//
// Family 0xA0 variant 0x00 is read in three passes of 8 pages over 27 rows,
// each pass filling a band of y_count / 3 columns; any other controller in
// one pass over its matrix.
ResultCode diag_prepare(DiagnosticReader *reader);

// Reads every page of the frame into values. RESULT_OK, or the first page's
// failure; RESULT_INVALID_PARAM for a reader that was not prepared (nothing is
// sent). A failed frame leaves values partly filled.
ResultCode diag_read_frame(DiagnosticReader *reader);

// Requests the current page (the mode for the first page of the frame, 0x01
// for every later one), polls the command register until the controller
// has taken the command, reads the page and checks its header. RESULT_OK;
// RESULT_TIMEOUT when the command register is still busy after 501 reads;
// RESULT_UNEXPECTED_DATA for a wrong header; RESULT_INVALID_PARAM for a reader
// that was not prepared; a register access's code.
ResultCode diag_read_page(DiagnosticReader *reader);

// Sets the current pass and the band of columns it fills; row 0, its first column.
void diag_begin_pass(DiagnosticReader *reader, int32_t pass);

// Checks the header of the page in page_buffer: its mode and its page number
// over the whole frame (pass * pages_per_pass + page). RESULT_OK or
// RESULT_UNEXPECTED_DATA.
ResultCode diag_check_page(const DiagnosticReader *reader);

// Stores the page's values into values from (row, column) on, row by row
// within the pass's band. Values that would lie past the end of the frame,
// and a trailing byte without its partner, are dropped.
void diag_unpack_page(DiagnosticReader *reader);

// Frees both buffers.
void diag_release(DiagnosticReader *reader);

}  // namespace quillfen
