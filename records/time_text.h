// Times as the records keep them (ISO-8601 UTC with microseconds and "Z",
// see utc_text) and as they are shown: in local time or in UTC, the zone
// always said. Local time is the TZ environment's, as localtime_r reads it.
#pragma once

#include "records/run_writer.h"

#include <ctime>
#include <optional>
#include <string>
#include <vector>

namespace quillfen::records {

// The seconds since the epoch of a stored time; false when text is none
// ("YYYY-MM-DDTHH:MM:SS", an optional fraction, an optional "Z").
bool parse_stored_time(const std::string &text, std::time_t *at);

// "+02:00", "-09:30", "+00:00" for an offset in seconds east of UTC.
std::string utc_offset_text(long seconds);

// A stored time as a person reads it: "2024-05-01 10:30:00" in local time
// (offset: its offset from UTC in seconds) or in UTC (offset 0). A text that
// is no stored time is returned printable, with offset nullopt.
struct ShownTime {
    std::string text;
    std::optional<long> offset;
};
ShownTime shown_time(const std::string &stored, bool utc);

// The same with its zone: "2024-05-01 10:30:00 +02:00" or
// "2024-05-01 08:30:00 UTC".
std::string time_with_zone(const std::string &stored, bool utc);

// The zone of shown times, for a heading: "UTC" or "UTC+02:00".
std::string zone_name(std::optional<long> offset, bool utc);

// A stored time for other programs: ISO 8601 with its offset,
// "2024-05-01T08:30:00.123456+00:00"; "" stays "" and a text that is no
// stored time comes back as valid UTF-8.
std::string iso_time_with_offset(const std::string &stored);

// The station's offset from UTC when it wrote a report's time line (its
// local time; REPORT_HEADER_FORMAT), found by comparing that line with the
// run's recorded start, to the quarter hour; nullopt when header is no such
// line or the two are not the same moment.
std::optional<long> report_time_offset(const std::string &header, const std::string &startedAt);

// The zone of a recorded report's time line, said beside the report (which
// is shown as it was): "the station's local time, UTC+02:00", or without the
// offset when the report has no such line.
std::string report_time_zone(const std::vector<ReportSegment> &report,
                             const std::string &startedAt);

}  // namespace quillfen::records
