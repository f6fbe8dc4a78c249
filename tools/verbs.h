// The records tool's verbs. Each takes the arguments after its name, writes
// to stdout and returns the exit status; bad arguments throw UsageError.
#pragma once

#include <string>
#include <vector>

namespace quillfen::records::tool {

using Args = std::vector<std::string>;

int verb_list(const Args &args);
int verb_show(const Args &args);
int verb_export(const Args &args);
int verb_stats(const Args &args);
int verb_map(const Args &args);
int verb_sync(const Args &args);
int verb_spc(const Args &args);

}  // namespace quillfen::records::tool
