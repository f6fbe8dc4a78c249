/*
 * Reads INI text line by line into a map keyed by section and key. Lines that make no sense are
 * noted as problems and skipped, so one bad line does not cost the other settings.
 */
#include "station/config_file.h"

#include <cerrno>
#include <cstring>
#include <fstream>

namespace quillfen {
namespace {

std::string trimmed(const std::string &text) {
    const size_t start = text.find_first_not_of(" \t\r");
    if (start == std::string::npos)
        return "";
    return text.substr(start, text.find_last_not_of(" \t\r") + 1 - start);
}

}  // namespace

std::optional<std::string> ConfigFile::Value(const std::string &section,
                                             const std::string &key) const {
    const auto found = values.find({section, key});
    if (found == values.end())
        return std::nullopt;
    return found->second;
}

ConfigFile read_config_file(const std::string &path) {
    ConfigFile config;
    std::ifstream file(path);
    if (!file) {
        // Only a missing file passes silently.
        if (errno != ENOENT)
            config.problems.push_back(path + " cannot be read: " + std::strerror(errno));
        return config;
    }
    // The section starts empty, so settings above the first header are filed under "".
    std::string line, section;
    for (int number = 1; std::getline(file, line); ++number) {
        line = trimmed(line);
        if (line.empty() || line[0] == ';' || line[0] == '#')
            continue;
        if (line.front() == '[' && line.back() == ']') {
            section = trimmed(line.substr(1, line.size() - 2));
            continue;
        }
        const size_t equals = line.find('=');
        const std::string key = equals == std::string::npos ? "" : trimmed(line.substr(0, equals));
        // Catches both a line without '=' and one with nothing before it, such as "= 5".
        if (key.empty()) {
            config.problems.push_back(path + " line " + std::to_string(number) +
                                      " is neither a [section] nor a key = value");
            continue;
        }
        // Split at the first '=': "a = b=c" gives "b=c".
        std::string value = trimmed(line.substr(equals + 1));
        // Needs two characters, so a lone quote stays. Blanks inside the quotes survive.
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
            value = value.substr(1, value.size() - 2);
        // emplace leaves an existing entry untouched.
        config.values.emplace(std::make_pair(section, key), value);
    }
    if (file.bad())
        config.problems.push_back(path + " cannot be read: " + std::strerror(errno));
    return config;
}

}  // namespace quillfen
