// Per UTC day (by run start), station and failed test, how many failed runs
// gave each cause: an advice line of the test that failed the run, without
// its number. Kept as runs end and as the line receives them, so that a
// Pareto of causes over a year reads a few rows per day instead of every
// failed run's advice. Like the run day totals, changes are added, never
// written over.
#pragma once

#include "records/sql_source.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace quillfen::records {

// An advice line without its leading "->N：" (or "N.", "N、") number: the
// cause it names, the same however the report numbered it.
std::string advice_without_number(const std::string &line);

// The causes a stored advice text gives (lines joined by "\n", as the tests
// table keeps them): its lines without their numbers, empty ones left out.
std::vector<std::string> advice_causes(const std::string &advice);
// Adds each of advice_causes(advice) to counts, once per line.
void add_causes(const std::string &advice, std::map<std::string, int64_t> *counts);

// "SELECT <columns>t.advice ..." over the runs `r` a test found bad that
// `where` picks: the advice of the test that failed each.
std::string failure_advice_sql(const std::string &columns, const std::string &where);

// Counts the causes of a run that a test found bad (nothing for any other
// run), from its own rows in db.
void count_run_causes(SqlSource &db, const std::string &runId);

// Every row counted afresh from the runs.
void rebuild_run_day_causes(SqlSource &db);

}  // namespace quillfen::records
