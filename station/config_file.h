// The station's configuration file, quillfen.conf, as INI text: "[section]"
// lines, "key = value" lines under them, and comments starting with ';' or
// '#'. Names and values are taken without the blanks around them; a value in
// double quotes loses them. The first of two equal keys counts.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quillfen {

struct ConfigFile {
    // (section, key) -> value, as written.
    std::map<std::pair<std::string, std::string>, std::string> values;
    // What could not be read, one line each: a file that exists but cannot
    // be read, a line that is neither a section, a setting nor a comment.
    std::vector<std::string> problems;

    std::optional<std::string> Value(const std::string &section, const std::string &key) const;
};

// Reads the file at path; a missing file has no settings and no problems.
ConfigFile read_config_file(const std::string &path);

}  // namespace quillfen
