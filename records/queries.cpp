/*
 * Builds and runs the SELECTs over stored runs and turns rows into plain structs. A RunFilter
 * becomes SQL text plus a parameter list in run_condition, and bind_params must then bind that
 * list in the same order. Ids typed by a user are resolved through ranges on the id column, and
 * load_runs gathers whole runs with one query per table, joining the rows in memory by run id.
 * Times are compared as ISO-8601 text, which sorts chronologically; parse_time_bound brings typed
 * bounds into that form.
 */
#include "records/queries.h"

#include "records/frame_codec.h"
#include "records/output_text.h"
#include "records/store.h"
#include "records/verdict_sql.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <map>
#include <set>
#include <stdexcept>

namespace quillfen::records {

const char *const VERDICT_FILTER_WORDS =
    "pass, finding, access-error, stopped, incomplete or failed";

// Accepts the stored verdict names and two words that are no verdict of a finished test sequence:
// the one for incomplete runs, and "failed", which run_condition expands to a set of verdicts.
bool is_verdict_filter(const std::string &word) {
    return word == VERDICT_INCOMPLETE || word == "failed" || verdict_from_name(word).has_value();
}

namespace {

// read_run picks these columns by position, so a change to the list or its order must be made
// there too.
const char *RUN_COLUMNS =
    "id, station, host, software_version, started_at, finished_at, verdict, end_test, label, "
    "connected, usb_path, bridge_serial, family, variant, version, build, matrix_x, matrix_y, "
    "info_checksum";

RunRow read_run(const SqlQuery &s) {
    RunRow r;
    r.id = s.Text(0);
    r.station = s.Text(1);
    r.host = s.Text(2);
    r.softwareVersion = s.Text(3);
    r.startedAt = s.Text(4);
    r.finishedAt = s.Text(5);
    r.verdict = s.Text(6);
    r.endTest = int(s.Int(7));
    r.label = s.Text(8);
    BoardIdentity &b = r.board;
    b.connected = s.Int(9) != 0;
    b.usbPath = s.Text(10);
    b.serial = s.Text(11);
    b.family = uint8_t(s.Int(12));
    b.variant = uint8_t(s.Int(13));
    b.version = uint8_t(s.Int(14));
    b.build = uint8_t(s.Int(15));
    b.matrixX = uint8_t(s.Int(16));
    b.matrixY = uint8_t(s.Int(17));
    b.infoChecksum = uint32_t(s.Int(18));
    return r;
}

// A newline ends a line rather than separating two, so "a\n\nb\n" gives "a", "" and "b" with no
// empty line at the end. Empty text gives no lines.
std::vector<std::string> split_lines(const std::string &text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// Run ids are printable ASCII (a UUID): anything else starts none.
bool could_start_a_run_id(const std::string &prefix) {
    return !prefix.empty() &&
           std::all_of(prefix.begin(), prefix.end(), [](char c) { return c > ' ' && c < 0x7f; });
}

// The first text after every text that starts with prefix (printable ASCII),
// for a range on an index: "3f2a" -> "3f2b".
std::string after_prefix(std::string prefix) {
    // The prefix must have passed could_start_a_run_id: it is then not empty, and its last
    // character is at most 0x7e, so adding one cannot overflow.
    prefix.back() = char(prefix.back() + 1);
    return prefix;
}

std::string day_text(const std::tm &t) {
    char text[48];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday);
    return text;
}

}  // namespace

RunFilter today_filter() {
    RunFilter filter;
    // The first ten characters are the date. As text, a bare date sorts before every time on that
    // day, so an inclusive bound takes in the whole day.
    filter.since = utc_now().substr(0, 10);
    return filter;
}

// Clauses are joined with AND, so each field that is set narrows the result. Text values travel as
// parameters, while numbers are written into the SQL because params holds only strings.
SqlCondition run_condition(const RunFilter &f, const char *alias) {
    SqlCondition c;
    const std::string a = std::string(alias) + ".";
    auto add = [&](const std::string &clause) {
        c.sql += (c.sql.empty() ? "" : " AND ") + clause;
    };
    // A clause with one text parameter, when the filter sets it.
    auto addWith = [&](const std::string &clause, const std::string &value) {
        if (value.empty())
            return;
        // The clause and its value are added together, which keeps the question marks and params
        // in step. With since and two ids set, params holds the time first and then the ids.
        add(a + clause);
        c.params.push_back(value);
    };
    addWith("started_at >= ?", f.since);
    addWith("started_at < ?", f.until);
    if (f.verdict == "failed")
        add(a + "verdict IN " + failed_test_verdicts_sql());
    else
        addWith("verdict = ?", f.verdict);
    if (f.endedAt != 0)
        add(a + "end_test = " + std::to_string(f.endedAt));
    if (f.failedAt != 0)
        add("(" + a + "verdict IN " + failed_test_verdicts_sql() + " AND " + a +
            "end_test = " + std::to_string(f.failedAt) + ")");
    addWith("label = ?", f.label);
    addWith("station = ?", f.station);
    if (!f.ids.empty()) {
        std::string marks;
        for (const std::string &id : f.ids) {
            marks += marks.empty() ? "?" : ", ?";
            c.params.push_back(id);
        }
        add(a + "id IN (" + marks + ")");
    }
    // This brings its own verdict clause, so combined with a filter for another verdict it matches
    // nothing.
    if (f.marginal)
        add(a + "verdict = 'pass' AND EXISTS (SELECT 1 FROM marginal_nodes m WHERE m.run_id = " + a + "id)");
    // Callers put the result straight after WHERE, so it must not be empty.
    if (c.sql.empty())
        c.sql = "TRUE";
    return c;
}

// Parameters are numbered from 1; first lets a caller bind parameters of its own ahead of these.
void bind_params(SqlQuery &statement, const std::vector<std::string> &params, int first) {
    for (size_t i = 0; i < params.size(); ++i)
        statement.Bind(first + int(i), params[i]);
}

std::vector<RunRow> list_runs(SqlSource &db, const RunFilter &filter) {
    const SqlCondition where = run_condition(filter, "r");
    // The id settles the order of runs that started at the same time, so a limited list is the
    // same each time.
    std::string sql = std::string("SELECT ") + RUN_COLUMNS + " FROM runs r WHERE " + where.sql +
                      " ORDER BY r.started_at DESC, r.id DESC";
    if (filter.limit > 0)
        sql += " LIMIT " + std::to_string(filter.limit);
    std::unique_ptr<SqlQuery> select = db.Query(sql);
    bind_params(*select, where.params);
    std::vector<RunRow> runs;
    while (select->Step())
        runs.push_back(read_run(*select));
    return runs;
}

std::string resolve_run_id(SqlSource &db, const std::string &prefix) {
    if (prefix.empty())
        throw std::runtime_error("no run id given");
    // This has to come before after_prefix, which relies on printable ASCII. The refused text may
    // hold anything, so it is escaped for the message.
    if (!could_start_a_run_id(prefix))
        throw std::runtime_error("no run " + printable(prefix));
    // A range on the primary key: an index lookup, and '%' or '_' in the
    // prefix mean nothing special.
    std::unique_ptr<SqlQuery> select = db.Query("SELECT id FROM runs WHERE id >= ? AND id < ? LIMIT 2");
    // Two rows are enough to tell a single match from an ambiguous prefix, however many runs share
    // it.
    select->Bind(1, prefix).Bind(2, after_prefix(prefix));
    std::vector<std::string> ids;
    while (select->Step())
        ids.push_back(select->Text(0));
    if (ids.empty())
        throw std::runtime_error("no run " + printable(prefix));
    if (ids.size() > 1)
        throw std::runtime_error("several runs start with " + printable(prefix) +
                                 "; give more of the id");
    return ids.front();
}

std::vector<std::string> short_run_ids(SqlSource &db, const std::vector<std::string> &ids,
                                       size_t shortest) {
    // Each id takes two parameters, so the batch size caps a statement at 200 of them.
    constexpr size_t BATCH = 100;
    std::vector<std::string> shown;
    shown.reserve(ids.size());
    for (size_t first = 0; first < ids.size(); first += BATCH) {
        const size_t end = std::min(ids.size(), first + BATCH);
        // Every run sharing the shortest start with one of this batch.
        std::string sql = "SELECT id FROM runs WHERE ";
        for (size_t i = first; i < end; ++i)
            sql += i == first ? "(id >= ? AND id < ?)" : " OR (id >= ? AND id < ?)";
        std::unique_ptr<SqlQuery> select = db.Query(sql);
        for (size_t i = first; i < end; ++i) {
            // An id that is no UUID (a foreign store) gets an empty range.
            const std::string prefix = ids[i].substr(0, shortest);
            const bool usable = could_start_a_run_id(prefix);
            // Parameter numbers restart with each batch: its third id, at offset 2, binds 5 and 6.
            const int at = int(2 * (i - first) + 1);
            // An empty range matches no row but keeps the number of bound parameters equal to the
            // question marks.
            select->Bind(at, usable ? prefix : "").Bind(at + 1, usable ? after_prefix(prefix) : "");
        }
        std::vector<std::string> near;
        while (select->Step())
            near.push_back(select->Text(0));
        for (size_t i = first; i < end; ++i) {
            const std::string &id = ids[i];
            // The whole id is tested here, not just its start: one with an unprintable character
            // further on is shown in full, escaped.
            if (!could_start_a_run_id(id)) {
                shown.push_back(printable(id));
                continue;
            }
            // Grows to one character past the longest start shared with another run. With
            // "3f2a9c01-77" and "3f2a9c01-7b" the common part is 10 characters, so 11 are shown.
            // Rows fetched for other ids of the batch share less than the shortest start and
            // change nothing.
            size_t length = std::min(shortest, id.size());
            for (const std::string &other : near) {
                if (other == id)
                    continue;
                size_t common = 0;
                while (common < id.size() && common < other.size() && id[common] == other[common])
                    ++common;
                length = std::max(length, std::min(common + 1, id.size()));
            }
            // Never end on a dash of the UUID's groups.
            while (length < id.size() && id[length - 1] == '-')
                ++length;
            shown.push_back(id.substr(0, length));
        }
    }
    return shown;
}

std::vector<RunDetail> load_runs(SqlSource &db, const std::vector<std::string> &ids,
                                 bool withFrames) {
    // Without ids the list would read "IN ()", which standard SQL does not allow.
    if (ids.empty())
        return {};
    // One query per table for all of them: a line's database answers each
    // query over the network, so an export of a day's runs costs a few
    // round trips rather than several per run.
    std::string list;
    for (size_t i = 0; i < ids.size(); ++i)
        list += i == 0 ? "?" : ", ?";
    auto select = [&](const std::string &sql) {
        std::unique_ptr<SqlQuery> query = db.Query(sql);
        for (size_t i = 0; i < ids.size(); ++i)
            query->Bind(int(i) + 1, ids[i]);
        return query;
    };
    // Sized once and never resized, because byId keeps pointers into it. Results land in the order
    // of ids whatever order the rows arrive in. The ids must be distinct: a repeated one would
    // leave its earlier entry blank.
    std::vector<RunDetail> details(ids.size());
    std::map<std::string, RunDetail *> byId;
    for (size_t i = 0; i < ids.size(); ++i)
        byId[ids[i]] = &details[i];
    auto detail_of = [&](const std::string &id) -> RunDetail & { return *byId.at(id); };

    std::unique_ptr<SqlQuery> runs =
        select(std::string("SELECT ") + RUN_COLUMNS + " FROM runs WHERE id IN (" + list + ")");
    // A run without a row would otherwise come back as a default RunDetail, so the ids seen are
    // collected and a missing one throws before the other tables are read.
    std::set<std::string> found;
    while (runs->Step()) {
        RunRow row = read_run(*runs);
        found.insert(row.id);
        detail_of(row.id).run = std::move(row);
    }
    for (const std::string &id : ids)
        if (found.count(id) == 0)
            throw std::runtime_error("no run " + id);

    std::unique_ptr<SqlQuery> tests = select(
        "SELECT run_id, number, outcome, result_code, advice, duration_us, range_flags, mismatch, "
        "context FROM tests WHERE run_id IN (" + list + ") ORDER BY run_id, number");
    while (tests->Step()) {
        TestRow t;
        t.number = int(tests->Int(1));
        t.outcome = tests->Text(2);
        t.resultCode = int(tests->Int(3));
        t.advice = split_lines(tests->Text(4));
        t.durationUs = tests->Int(5);
        t.rangeFlags = int(tests->Int(6));
        t.mismatch = tests->Int(7) != 0;
        t.context = tests->Text(8);
        detail_of(tests->Text(0)).tests.push_back(std::move(t));
    }
    // Measurements are attached to the tests loaded above by run and test number, so this must
    // follow that loop. One whose test has no row is dropped.
    std::unique_ptr<SqlQuery> measurements =
        select("SELECT run_id, test, name, value, unit, low, high FROM measurements WHERE run_id IN (" +
               list + ") ORDER BY run_id, test, seq");
    while (measurements->Step()) {
        Measurement m;
        m.name = measurements->Text(2);
        m.value = measurements->Real(3);
        m.unit = measurements->Text(4);
        m.low = measurements->OptReal(5);
        m.high = measurements->OptReal(6);
        for (TestRow &t : detail_of(measurements->Text(0)).tests)
            if (t.number == int(measurements->Int(1)))
                t.measurements.push_back(std::move(m));
    }
    // The order by seq matters to report_text, which joins the segments as they come, and to
    // test_text, which takes the first match.
    std::unique_ptr<SqlQuery> report = select(
        "SELECT run_id, test, kind, text FROM report_texts WHERE run_id IN (" + list +
        ") ORDER BY run_id, seq");
    while (report->Step())
        detail_of(report->Text(0))
            .report.push_back({int(report->Int(1)), text_kind_from_name(report->Text(2)), report->Text(3)});
    if (!withFrames)
        return details;
    std::unique_ptr<SqlQuery> frames =
        select("SELECT run_id, kind, test, x_lines, y_lines, data FROM frames WHERE run_id IN (" +
               list + ") ORDER BY run_id, test, kind");
    while (frames->Step()) {
        const std::string id = frames->Text(0);
        FrameRecord f;
        f.kind = frames->Text(1);
        f.test = int(frames->Int(2));
        f.xLines = int(frames->Int(3));
        f.yLines = int(frames->Int(4));
        // The dimensions in the row give the number of values to expect. A single frame that does
        // not decode fails the whole call, not just its own run.
        if (!decode_frame(frames->BlobData(5), frames->BlobSize(5),
                          size_t(f.xLines) * size_t(f.yLines), &f.values))
            throw std::runtime_error("run " + id + ": the " + f.kind + " frame is damaged");
        detail_of(id).frames.push_back(std::move(f));
    }
    return details;
}

// load_runs either throws or returns one entry per id, so front() exists.
RunDetail load_run(SqlSource &db, const std::string &id, bool withFrames) {
    return std::move(load_runs(db, {id}, withFrames).front());
}

std::string report_text(const RunDetail &run) {
    std::string text;
    for (const ReportSegment &s : run.report)
        text += s.text;
    return text;
}

std::string test_text(const RunDetail &run, int number, TextKind kind) {
    // The dot keeps test 1 from matching a text that starts with "10.".
    const std::string prefix = std::to_string(number) + ".";
    for (const ReportSegment &s : run.report)
        if (s.kind == kind && s.text.compare(0, prefix.size(), prefix) == 0)
            return s.text;
    return "";
}

// Splits the text into a day and an optional time, checks both, then writes them in one fixed form
// so that they compare correctly as text. *bound is written only on success.
bool parse_time_bound(const std::string &text, bool until, std::string *bound) {
    std::tm t{};
    int consumed = 0;
    std::string day = text;
    if (text == "today")
        day = utc_now().substr(0, 10);
    // %n stores how many characters were read, and ten means the fields had full width: "2024-5-1"
    // scans as three numbers but consumes only 8.
    if (std::sscanf(day.c_str(), "%4d-%2d-%2d%n", &t.tm_year, &t.tm_mon, &t.tm_mday, &consumed) != 3 ||
        consumed != 10)
        return false;
    std::string rest = day.substr(10);
    if (!rest.empty() && rest.back() == 'Z')
        rest.pop_back();
    int hour = 0, minute = 0, second = 0, used = 0;
    if (!rest.empty()) {
        // used is set after the minutes and again after the seconds, so it tells how far the match
        // got. "T12:30" gives 2 numbers and 6 characters; "T12:30:4x" gives 3 but stops at 8 of 9
        // and is refused.
        const int n = std::sscanf(rest.c_str(), "T%2d:%2d%n:%2d%n", &hour, &minute, &used, &second, &used);
        if (n < 2 || size_t(used) != rest.size() || hour > 23 || minute > 59 || second > 59)
            return false;
    }
    t.tm_year -= 1900;
    t.tm_mon -= 1;
    // timegm rewrites its argument, so it gets a copy and t keeps the day as typed for the
    // comparison below. It reads the fields as UTC, independent of the local time zone.
    std::tm check = t;
    const std::time_t start = timegm(&check);
    // timegm normalises 2024-02-30 to March: such a day does not exist.
    if (check.tm_mday != t.tm_mday || check.tm_mon != t.tm_mon || t.tm_mon < 0)
        return false;
    if (rest.empty()) {
        std::tm d{};
        // The upper bound is exclusive, so a whole day is included by naming the next one: until
        // "2024-02-28" becomes "2024-02-29". Going through time_t takes care of month and year
        // ends.
        const std::time_t at = until ? start + 86400 : start;
        gmtime_r(&at, &d);
        *bound = day_text(d);
        return true;
    }
    // Missing seconds become 00 and the Z is dropped: "2024-05-01T12:30Z" turns into
    // "2024-05-01T12:30:00". With a time given, until makes no difference.
    char normal[64];
    std::snprintf(normal, sizeof normal, "%sT%02d:%02d:%02d", day.substr(0, 10).c_str(), hour,
                  minute, second);
    *bound = normal;
    return true;
}

}  // namespace quillfen::records
