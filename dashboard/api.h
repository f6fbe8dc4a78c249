// The dashboard's JSON API: one GET endpoint per view, each answered by the
// same queries, statistics, maps and exports the records tool uses. Free of
// HTTP: the server hands a parsed target and a store in, and writes the
// answer out as it is.
//
//   /api/overview   today per station, the period's yield per day and station
//   /api/failures   the period's failures per test and per cause (Pareto)
//   /api/map        a node map (kind=failures|raw-mean|raw-spread|cpk|drift) with colours
//   /api/runs       a page of runs, newest first (page_size, before; cause: the
//                   runs a finding ended with that advice line)
//   /api/run        one run (id): its report with its colours, tests, raw map
//   /api/export     the selection as CSV, JSON or JUnit XML (format)
//   /api/spc/...    process control: alarms, capability, chart (api_spc.h)
//
// Every endpoint but /api/run and /api/spc/alarms takes the selection's parameters (selection.h).
#pragma once

#include "analysis/drift.h"
#include "dashboard/request_target.h"
#include "records/sql_source.h"

#include <string>

namespace quillfen::dashboard {

struct Answer {
    int status = 200;
    std::string contentType = "application/json";
    std::string body;
    std::string downloadName;  // set: offered as a file of that name
};

// The most runs one page of /api/runs and one export carry.
constexpr int MAX_PAGE_SIZE = 500;
constexpr int MAX_EXPORT_RUNS = 5000;

// What answers judge by besides the store: the drift parameters of the
// station's settings (quillfen.conf [spc]), whose limits the drift map's
// bands measure against, as the records tool's map does.
struct ApiSettings {
    analysis::DriftParameters drift;
};

// True when path is one of the API's endpoints.
bool is_api_path(const std::string &path);

// Answers target (an API path) from db. Throws BadRequest for a request
// outside the API's bounds; an unknown run is a 404 answer. Errors of the
// store itself propagate (the server answers them with a 503).
Answer answer_api(records::SqlSource &db, const RequestTarget &target,
                  const ApiSettings &settings = {});

// A one-line text answer: a refusal or an error.
Answer text_answer(int status, const std::string &line);

}  // namespace quillfen::dashboard
