// The raw-data test's diagnostic frames as a capture shows them: the pages
// read after each diagnostic command, laid out into node values by the
// access layer's own page rules (access/diagnostic.h), and the raw data
// (reference plus delta, in 16 bits as the station adds them) checked
// against the station's raw-data range. Pure.
#pragma once

#include "access/diagnostic.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace boardsim {

class DiagnosticFrames {
public:
    DiagnosticFrames();
    ~DiagnosticFrames();
    DiagnosticFrames(const DiagnosticFrames &) = delete;
    DiagnosticFrames &operator=(const DiagnosticFrames &) = delete;

    // The controller's information block as read whole: where its objects
    // lie and the frame's shape. Frames are followed only once it is known.
    void load(const std::vector<uint8_t> &block);

    // A register write the bridge took: a diagnostic command starts a frame
    // or asks for its next page.
    void wrote(uint16_t address, const std::vector<uint8_t> &data);

    // What a register read adds once it completes a page.
    struct PageRead {
        std::string values;   // the page's node values, a line per X line (or part of one)
        std::string refusal;  // the frame it completed holds raw data out of range
        std::string summary;  // the frame it completed holds raw data in range
    };
    PageRead read(uint16_t address, const std::vector<uint8_t> &data);

private:
    std::string page_values(int32_t row, int32_t column) const;
    void frame_done(PageRead &page);

    std::unique_ptr<quillfen::TouchDevice> device_;
    std::optional<quillfen::DiagnosticReader> reader_;  // the frame being read
    std::vector<bool> page_seen_;                       // bytes of the current page read so far
    bool page_done_ = false;
    std::optional<quillfen::DiagnosticReader> references_;  // the last whole reference frame
};

}  // namespace boardsim
