// A JSON text built front to back: objects, arrays and values in order, the
// commas placed for the caller. Text values go through the records' one JSON
// escaping (valid UTF-8, every control character escaped), so nothing from
// a store reaches the page unescaped.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quillfen::dashboard {

class JsonWriter {
public:
    JsonWriter &BeginObject();
    JsonWriter &EndObject();
    JsonWriter &BeginArray();
    JsonWriter &EndArray();
    // The next member's name; a value or Begin... follows.
    JsonWriter &Key(std::string_view name);

    JsonWriter &String(std::string_view text);
    JsonWriter &Int(int64_t value);
    JsonWriter &Number(double value);  // non-finite values as null
    JsonWriter &Bool(bool value);
    JsonWriter &Null();

    // Key and value in one call.
    template <typename T>
    JsonWriter &Member(std::string_view name, const T &value) {
        Key(name);
        return Value(value);
    }

    const std::string &Text() const { return out_; }

private:
    JsonWriter &Value(const std::string &v) { return String(v); }
    JsonWriter &Value(const char *v) { return String(v); }
    JsonWriter &Value(int v) { return Int(v); }
    JsonWriter &Value(int64_t v) { return Int(v); }
    JsonWriter &Value(double v) { return Number(v); }
    JsonWriter &Value(bool v) { return Bool(v); }
    void BeforeValue();

    std::string out_;
    std::vector<bool> first_;  // per open object or array: nothing written in it yet
    bool afterKey_ = false;
};

}  // namespace quillfen::dashboard
