/*
 * Fills a StationConfig from the environment and from one settings file, parsed once and then
 * queried by section and key. A variable that is set and not empty wins over the file or the
 * built-in path. A bad value in the file becomes a line in problems and the field keeps its
 * default. The drift settings are checked one by one, then as a group, and reach the result only
 * if the group passes.
 */
#include "station/station_config.h"

#include "records/output_text.h"
#include "station/config_file.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>

#ifndef QUILLFEN_VERSION
#error "QUILLFEN_VERSION is set by the build"
#endif

namespace quillfen {
namespace {

// An unset variable and an empty one both give an empty string, so callers fall back in either
// case: an empty QUILLFEN_RECORDS selects the default path.
std::string env(const char *name) {
    const char *value = std::getenv(name);
    return value != nullptr ? value : "";
}

std::string host_name() {
    // The call gets one byte less than the buffer, so the final zero stays even if a long name is
    // cut without a terminator.
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) != 0)
        return "unknown";
    return name;
}

std::string lower(std::string text) {
    // std::tolower is undefined for most negative values, so each char, which may be signed, goes
    // in as unsigned char.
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

// A number setting of [spc] into *value; a value that is no number is one
// problem and the default stands.
void read_number(const ConfigFile &file, const std::string &key, const std::string &path,
                 double *value, std::vector<std::string> *problems) {
    const std::optional<std::string> text = file.Value("spc", key);
    if (!text)
        return;
    char *end = nullptr;
    const double number = std::strtod(text->c_str(), &end);
    // strtod stops at the first character it can't use, so "0.2x" leaves end on the x and is
    // refused. Empty text leaves end on the terminator and needs its own test; isfinite turns away
    // "nan", "inf" and an overflow such as 1e999.
    if (text->empty() || *end != '\0' || !std::isfinite(number))
        problems->push_back(path + ": [spc] " + key + " = " + records::printable(*text) +
                            " is not a number; the default stands");
    else
        *value = number;
}

// The EWMA's and CUSUM's parameters of [spc], each on its own: a value out
// of its range is one problem naming the setting, and its default stands.
void read_drift_parameters(const ConfigFile &file, const std::string &path,
                           analysis::DriftParameters *parameters,
                           std::vector<std::string> *problems) {
    struct Setting {
        const char *key;
        double *value;
    };
    const Setting settings[] = {{"ewma_lambda", &parameters->ewma.lambda},
                                {"ewma_l", &parameters->ewma.width},
                                {"cusum_k", &parameters->cusum.k},
                                {"cusum_h", &parameters->cusum.h}};
    for (const Setting &setting : settings) {
        // The check below looks at the whole set, so a refused value is put back before the next
        // key is tried; otherwise one bad setting would be blamed on the later ones too.
        const double before = *setting.value;
        double value = before;
        read_number(file, setting.key, path, &value, problems);
        *setting.value = value;
        if (const std::string problem = analysis::check_drift_parameters(*parameters);
            !problem.empty()) {
            // The key's text is present here as long as the set passed before this key: an absent
            // key changes nothing, so the check would pass again.
            problems->push_back(path + ": [spc] " + setting.key + " = " +
                                records::printable(*file.Value("spc", setting.key)) + ": " +
                                problem + "; the default stands");
            *setting.value = before;
        }
    }
}

// The process-control settings of [spc]; settings that do not make sense
// together are one problem and every default stands.
void read_drift_settings(const ConfigFile &file, const std::string &path, StationConfig *config) {
    // Works on a copy: either early return leaves config->drift untouched and drops even
    // parameters accepted one by one. With baseline_runs = 0, a good ewma_lambda is not used.
    analysis::DriftSettings drift = config->drift;
    read_drift_parameters(file, path, &drift.parameters, &config->problems);
    double runs = drift.baselineRuns;
    read_number(file, "baseline_runs", path, &runs, &config->problems);
    read_number(file, "guard_sigmas", path, &drift.guardSigmas, &config->problems);
    read_number(file, "guard_counts", path, &drift.guardCounts, &config->problems);
    // The range is tested before the cast, since converting a double outside int's range is
    // undefined; 1e9 fits a 32-bit int. 20.5 fails because its floor is 20.
    if (runs != std::floor(runs) || runs < 1 || runs > 1e9) {
        config->problems.push_back(path + ": [spc] baseline_runs wants a whole number of runs");
        return;
    }
    drift.baselineRuns = int(runs);
    if (const std::string problem = analysis::check_drift_settings(drift); !problem.empty()) {
        config->problems.push_back(path + ": [spc] " + problem + "; the defaults stand");
        return;
    }
    config->drift = drift;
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
    // Replaces the whole list, so it must come before the steps that append to it.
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
    read_drift_settings(file, config.file, &config);
    return config;
}

}  // namespace quillfen
