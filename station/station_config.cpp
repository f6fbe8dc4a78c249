#include "station/station_config.h"

#include "records/output_text.h"
#include "station/config_file.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>

#ifndef QUILLFEN_VERSION
#error "QUILLFEN_VERSION is set by the build"
#endif

namespace quillfen {
namespace {

std::string env(const char *name) {
    const char *value = std::getenv(name);
    return value != nullptr ? value : "";
}

std::string host_name() {
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) != 0)
        return "unknown";
    return name;
}

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    return text;
}

// A yes-or-no setting: the words the window's former settings reader took
// for them, and the usual others; nullopt for anything else.
std::optional<bool> parse_switch(const std::string &value) {
    const std::string word = lower(value);
    if (word == "true" || word == "1" || word == "yes" || word == "on")
        return true;
    if (word == "false" || word == "0" || word == "no" || word == "off" || word.empty())
        return false;
    return std::nullopt;
}

}  // namespace

std::string station_config_path() {
    std::string base = env("XDG_CONFIG_HOME");
    if (base.empty())
        base = env("HOME") + "/.config";
    return base + "/quillfen/quillfen.conf";
}

StationConfig read_station_config() {
    StationConfig config;
    config.file = station_config_path();
    const ConfigFile file = read_config_file(config.file);
    config.problems = file.problems;

    config.station.host = host_name();
    config.station.name = env("QUILLFEN_STATION");
    if (config.station.name.empty())
        config.station.name = config.station.host;
    config.station.softwareVersion = QUILLFEN_VERSION;

    config.recordsPath = env("QUILLFEN_RECORDS");
    if (config.recordsPath.empty()) {
        std::string base = env("XDG_DATA_HOME");
        if (base.empty())
            base = env("HOME") + "/.local/share";
        config.recordsPath = base + "/quillfen/records.sqlite";
    }

    config.lineDatabase = env("QUILLFEN_LINE_DATABASE");
    if (config.lineDatabase.empty())
        config.lineDatabase = file.Value("line", "database").value_or("");

    if (const std::optional<std::string> ask = file.Value("records", "ask_label")) {
        if (const std::optional<bool> on = parse_switch(*ask))
            config.askLabel = *on;
        else
            config.problems.push_back(config.file +
                                      ": [records] ask_label = " + records::printable(*ask) +
                                      " is neither true nor false; the label is not asked");
    }
    return config;
}

}  // namespace quillfen
