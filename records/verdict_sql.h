// The verdict groups of run_outcome.h as SQL lists, so that queries over the
// records judge runs by the same rule as the runner and the exports.
#pragma once

#include "sequence/run_outcome.h"

#include <string>
#include <vector>

namespace quillfen::records {

// Texts as an SQL list of string literals: "('a', 'b')". The texts are this
// program's own names (no quote is escaped).
std::string sql_text_list(const std::vector<std::string> &texts);

// The recorded verdicts of runs that judged the board: "('pass', 'finding')".
std::string judged_verdicts_sql();

// The recorded verdicts of one statistics category.
std::string category_verdicts_sql(RunCategory category);

// The condition that a recorded verdict in `column` is of category. As
// run_category has it, a verdict this build does not know is incomplete.
std::string category_condition(RunCategory category, const std::string &column);

// The recorded verdicts of runs that ended at a failed test, judged or not
// (a finding or an access error): what --verdict failed and --failed-at select.
std::string failed_test_verdicts_sql();

}  // namespace quillfen::records
