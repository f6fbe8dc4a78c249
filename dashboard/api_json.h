// What every endpoint of the API writes the same way: colours as CSS text,
// the selection an answer is of, a JSON answer.
#pragma once

#include "dashboard/api.h"
#include "dashboard/json_writer.h"
#include "mapview/map_model.h"
#include "records/queries.h"

#include <string>

namespace quillfen::dashboard {

// "#rrggbb".
std::string colour_text(Rgb c);

// The "selection" member: the filter the answer is of.
void write_selection(JsonWriter &json, const records::RunFilter &f);

Answer json_answer(const JsonWriter &json);

}  // namespace quillfen::dashboard
