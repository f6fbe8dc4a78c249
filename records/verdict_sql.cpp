/*
 * Builds SQL fragments from the verdict names that the run outcome rules supply, so no verdict is
 * spelled out here. Every list goes through sql_text_list.
 */
#include "records/verdict_sql.h"

namespace quillfen::records {

std::string sql_text_list(const std::vector<std::string> &texts) {
    std::string list;
    for (const std::string &text : texts)
        list += (list.empty() ? "('" : ", '") + text + "'";
    return list + ")";
}

std::string judged_verdicts_sql() {
    return sql_text_list(judged_verdict_names());
}

std::string category_verdicts_sql(RunCategory category) {
    return sql_text_list(verdict_names_of(category));
}

std::string category_condition(RunCategory category, const std::string &column) {
    if (category != RunCategory::Incomplete)
        return column + " IN " + category_verdicts_sql(category);
    // Incomplete is whatever the four ended categories do not claim, which is how an unknown
    // verdict lands in it. A category added later must join this loop, or its verdicts would match
    // as incomplete.
    std::vector<std::string> ended;
    for (RunCategory other :
         {RunCategory::Passed, RunCategory::Failed, RunCategory::Error, RunCategory::Stopped})
        for (std::string &name : verdict_names_of(other))
            ended.push_back(std::move(name));
    return column + " NOT IN " + sql_text_list(ended);
}

// Joins two categories in one list, so a single IN test covers both.
std::string failed_test_verdicts_sql() {
    std::vector<std::string> names = verdict_names_of(RunCategory::Failed);
    for (std::string &name : verdict_names_of(RunCategory::Error))
        names.push_back(std::move(name));
    return sql_text_list(names);
}

}  // namespace quillfen::records
