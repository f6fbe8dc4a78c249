// What a request selects, read from its parameters with every bound the
// dashboard keeps: the runs (period, station, label, verdict, failing test),
// a page of them, a limit on what one answer may carry. Anything outside
// them is a BadRequest naming the parameter.
#pragma once

#include "dashboard/request_target.h"
#include "records/queries.h"

#include <map>
#include <set>
#include <string>

namespace quillfen::dashboard {

using Params = std::map<std::string, std::string>;

// The selection's parameters, which every endpoint that reads runs takes.
extern const std::set<std::string> SELECTION_PARAMS;

// The longest period one request may cover, and the period taken when a
// request names no start.
constexpr int MAX_PERIOD_DAYS = 400;
constexpr int DEFAULT_PERIOD_DAYS = 30;
// The longest station, label or search text taken.
constexpr size_t MAX_TEXT_PARAM = 200;

// Refuses a parameter outside allowed (and outside SELECTION_PARAMS when
// withSelection).
void check_params(const Params &params, const std::set<std::string> &allowed,
                  bool withSelection);

// The runs a request selects: since, until (YYYY-MM-DD, YYYY-MM-DDTHH:MM[:SS]
// or today, UTC; until a bare day means through its end), station, label,
// verdict (pass, finding, access-error, stopped, incomplete or failed) and
// test (failed at test 1..7). Without since, the DEFAULT_PERIOD_DAYS up to
// today; a period longer than MAX_PERIOD_DAYS, or one that ends before it
// starts, is refused.
records::RunFilter selection_filter(const Params &params);

// A whole number parameter in [low, high], fallback when absent.
int int_param(const Params &params, const std::string &name, int low, int high, int fallback);

// A text parameter of at most MAX_TEXT_PARAM bytes; "" when absent.
std::string text_param(const Params &params, const std::string &name);

}  // namespace quillfen::dashboard
