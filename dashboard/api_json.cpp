/*
 * Small pieces shared by the endpoints' answers; the selection is added to an object the caller
 * has open.
 */
#include "dashboard/api_json.h"

#include <cstdio>

namespace quillfen::dashboard {

std::string colour_text(Rgb c) {
    // Room for seven characters and the closing NUL: 255, 128, 0 becomes "#ff8000".
    char text[8];
    std::snprintf(text, sizeof text, "#%02x%02x%02x", c.r, c.g, c.b);
    return text;
}

void write_selection(JsonWriter &json, const records::RunFilter &f) {
    json.Key("selection")
        .BeginObject()
        .Member("since", f.since)
        .Member("until", f.until)
        .Member("station", f.station)
        .Member("label", f.label)
        .Member("verdict", f.verdict)
        .Member("test", f.failedAt)
        .EndObject();
}

// Status and content type stay at Answer's defaults, 200 and JSON.
Answer json_answer(const JsonWriter &json) {
    Answer answer;
    answer.body = json.Text();
    return answer;
}

}  // namespace quillfen::dashboard
