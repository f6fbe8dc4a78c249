/*
 * Appends JSON to one string, with first_ as a stack of one flag per open object or array. Values,
 * keys and opening brackets all pass BeforeValue, which places the comma; closing pops the flag.
 * Each End needs its matching Begin, since popping an empty stack is undefined.
 */
#include "dashboard/json_writer.h"

#include "records/output_text.h"

#include <cmath>
#include <cstdio>

namespace quillfen::dashboard {

// A value right after its key takes no comma: Key already placed one before the name. In an array,
// 1 then 2 gives [1,2], as the first clears the flag.
void JsonWriter::BeforeValue() {
    if (afterKey_) {
        afterKey_ = false;
        return;
    }
    if (!first_.empty()) {
        if (!first_.back())
            out_ += ',';
        first_.back() = false;
    }
}

JsonWriter &JsonWriter::BeginObject() {
    BeforeValue();
    out_ += '{';
    first_.push_back(true);
    return *this;
}

JsonWriter &JsonWriter::EndObject() {
    out_ += '}';
    first_.pop_back();
    return *this;
}

JsonWriter &JsonWriter::BeginArray() {
    BeforeValue();
    out_ += '[';
    first_.push_back(true);
    return *this;
}

JsonWriter &JsonWriter::EndArray() {
    out_ += ']';
    first_.pop_back();
    return *this;
}

JsonWriter &JsonWriter::Key(std::string_view name) {
    BeforeValue();
    out_ += records::json_string(name);
    out_ += ':';
    afterKey_ = true;
    return *this;
}

JsonWriter &JsonWriter::String(std::string_view text) {
    BeforeValue();
    out_ += records::json_string(text);
    return *this;
}

JsonWriter &JsonWriter::Int(int64_t value) {
    BeforeValue();
    out_ += std::to_string(value);
    return *this;
}

JsonWriter &JsonWriter::Number(double value) {
    BeforeValue();
    if (!std::isfinite(value)) {
        out_ += "null";
        return *this;
    }
    char text[32];
    // Ten significant digits: 0.1 + 0.2 is written as 0.3.
    std::snprintf(text, sizeof text, "%.10g", value);
    out_ += text;
    return *this;
}

JsonWriter &JsonWriter::Bool(bool value) {
    BeforeValue();
    out_ += value ? "true" : "false";
    return *this;
}

JsonWriter &JsonWriter::Null() {
    BeforeValue();
    out_ += "null";
    return *this;
}

}  // namespace quillfen::dashboard
