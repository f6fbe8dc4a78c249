/*
 * Copies runs from the station's store to the line's PostgreSQL database and keeps the
 * uploaded_runs marks that say which have gone. upload_ready_runs takes the ready ids from
 * runs_to_upload and gives each to upload_run, which reads the run's rows into memory, writes them
 * and the totals derived from them in one transaction on the line, and marks the run locally after
 * that commit. A mark can therefore lag behind the line, and an upload repeated for that reason
 * finds the run there and only marks it. compare_with_line corrects the marks in both directions
 * when the two databases have come apart.
 */
#include "line/upload.h"

#include "analysis/drift_store.h"

#include "line/line_store.h"
#include "records/frame_codec.h"
#include "records/node_totals.h"
#include "records/run_day_totals.h"
#include "records/schema.h"
#include "records/station_state.h"
#include "records/store.h"

#include <optional>
#include <set>

namespace quillfen::line {
namespace {

// The test for a run that is ready to go, shared by runs_to_upload and count_to_upload so that the
// list and the count agree. It needs the runs table under the alias r and takes one parameter, the
// dead-before bound. An unmarked run that has ended passes whatever its start time; an incomplete
// one passes only if it started strictly before the bound.
const char *NOT_UPLOADED =
    "NOT EXISTS (SELECT 1 FROM uploaded_runs u WHERE u.run_id = r.id) AND "
    "(r.verdict <> 'incomplete' OR r.started_at < ?)";

// One column's value as read from the station's store.
struct Value {
    // Stays true for an SQL NULL; otherwise read_rows clears it and fills the one member that fits
    // the column's type, which bind_value later picks by the same type.
    bool null = true;
    int64_t integer = 0;
    double real = 0;
    std::string bytes;  // text or blob
};
using Row = std::vector<Value>;

// The column that ties a table's rows to their run, or nullptr for the
// tables not kept per run (the day totals).
const char *run_key(const records::Table &table) {
    // The runs table is keyed by its own id, other tables by a run_id column. A table on both
    // sides that has such a column is therefore uploaded with its run without being named here.
    for (const records::Column &column : table.columns) {
        if (table.name == std::string("runs") && column.name == std::string("id"))
            return "id";
        if (column.name == std::string("run_id"))
            return "run_id";
    }
    return nullptr;
}

std::string column_list(const records::Table &table) {
    // Keeps the order of table.columns. read_rows and insert_rows use the same order as the index
    // of a value in its Row, so a change of order here alone would put values in the wrong
    // columns.
    std::string list;
    for (const records::Column &column : table.columns)
        list += (list.empty() ? "" : ", ") + std::string(column.name);
    return list;
}

int column_index(const records::Table &table, const char *name) {
    for (size_t i = 0; i < table.columns.size(); ++i)
        if (table.columns[i].name == std::string(name))
            return int(i);
    // Callers index a Row with the result unchecked, so a column the schema lacks must throw
    // rather than give a number.
    throw std::logic_error(std::string("no column ") + name + " in " + table.name);
}

std::vector<Row> read_rows(records::Database &local, const records::Table &table, const char *key,
                           const std::string &id) {
    records::Statement select = local.Prepare("SELECT " + column_list(table) + " FROM " +
                                              table.name + " WHERE " + key + " = ?");
    select.Bind(1, id);
    std::vector<Row> rows;
    while (select.Step()) {
        Row row(table.columns.size());
        for (size_t c = 0; c < row.size(); ++c) {
            Value &v = row[c];
            const int column = int(c);
            v.null = select.IsNull(column);
            if (v.null)
                continue;
            // The column's declared type chooses the reader. Text and Bytes both end up in
            // v.bytes, so the type is needed again when the value is bound for the line.
            switch (table.columns[c].type) {
            case records::ColumnType::Integer:
            case records::ColumnType::BigInt: v.integer = select.Int(column); break;
            case records::ColumnType::Real: v.real = select.Real(column); break;
            case records::ColumnType::Text: v.bytes = select.Text(column); break;
            case records::ColumnType::Bytes:
                v.bytes.assign(static_cast<const char *>(select.BlobData(column)),
                               select.BlobSize(column));
                break;
            }
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

void bind_value(records::SqlQuery &query, int index, const Value &v, records::ColumnType type) {
    if (v.null) {
        query.BindNull(index);
        return;
    }
    switch (type) {
    case records::ColumnType::Integer:
    case records::ColumnType::BigInt: query.Bind(index, v.integer); break;
    case records::ColumnType::Real: query.Bind(index, v.real); break;
    case records::ColumnType::Text: query.Bind(index, v.bytes); break;
    case records::ColumnType::Bytes: query.BindBlob(index, v.bytes.data(), v.bytes.size()); break;
    }
}

// Inserts rows into the line's table, many rows to a statement. suffix ends
// each statement (ON CONFLICT ...); returns whether the last one gave a row.
bool insert_rows(PgConnection &line, const records::Table &table, const std::vector<Row> &rows,
                 const std::string &suffix) {
    const size_t columns = table.columns.size();
    // The division rounds down, so no statement binds more than 30000 values. With 7 columns it
    // takes 4285 rows (29995 parameters), and 10000 rows go in three statements of 4285, 4285 and
    // 1430.
    const size_t perStatement = 30000 / columns;  // PostgreSQL takes at most 65535 parameters
    // With no rows the loop sends nothing and this is returned as it stands.
    bool returned = false;
    for (size_t first = 0; first < rows.size(); first += perStatement) {
        const size_t count = std::min(perStatement, rows.size() - first);
        std::string marks = "(?";
        for (size_t c = 1; c < columns; ++c)
            marks += ", ?";
        marks += ")";
        std::string sql =
            "INSERT INTO " + std::string(table.name) + " (" + column_list(table) + ") VALUES ";
        for (size_t r = 0; r < count; ++r)
            sql += (r ? ", " : "") + marks;
        std::unique_ptr<records::SqlQuery> insert = line.Query(sql + suffix);
        // Parameters are numbered from 1 across the whole statement, row after row, matching the
        // order in which the marks were appended.
        int index = 1;
        for (size_t r = first; r < first + count; ++r)
            for (size_t c = 0; c < columns; ++c)
                bind_value(*insert, index++, rows[r][c], table.columns[c].type);
        // The first Step shows whether RETURNING gave a row; the loop then runs the statement to
        // its end before the next one starts.
        returned = insert->Step();
        while (insert->Step()) {
        }
    }
    return returned;
}

std::vector<FrameRecord> decode_frames(const records::Table &table, const std::vector<Row> &rows) {
    const int kind = column_index(table, "kind"), test = column_index(table, "test"),
              x = column_index(table, "x_lines"), y = column_index(table, "y_lines"),
              data = column_index(table, "data");
    std::vector<FrameRecord> frames;
    for (const Row &row : rows) {
        FrameRecord f;
        f.kind = row[size_t(kind)].bytes;
        f.test = int(row[size_t(test)].integer);
        f.xLines = int(row[size_t(x)].integer);
        f.yLines = int(row[size_t(y)].integer);
        const std::string &bytes = row[size_t(data)].bytes;
        // xLines times yLines is the number of values the frame must hold, 160 for 16 by 10. A
        // frame that does not decode is left out of the node totals, though its row has been
        // copied to the line all the same.
        if (records::decode_frame(bytes.data(), bytes.size(), size_t(f.xLines) * size_t(f.yLines),
                                  &f.values))
            frames.push_back(std::move(f));
    }
    return frames;
}

void mark_uploaded(records::Database &local, const std::string &id) {
    records::Transaction transaction(local);
    // OR IGNORE leaves an existing mark and its time as they are when the run is marked a second
    // time.
    local.Prepare("INSERT OR IGNORE INTO uploaded_runs (run_id, uploaded_at) VALUES (?, ?)")
        .Bind(1, id)
        .Bind(2, records::utc_now())
        .Run();
    transaction.Commit();
}

}  // namespace

std::string dead_before(std::chrono::seconds age, const std::string &stationStartedAt) {
    const std::string byAge = records::utc_text(std::chrono::system_clock::now() - age);
    // Both times are ISO-8601 UTC text, so the greater string is the later time. With an age of 6
    // hours at 12:00 and a station started at 09:00, the bound is 09:00, and an incomplete run
    // from 08:00 is dead although it is only 4 hours old.
    return std::max(byAge, stationStartedAt);
}

std::vector<std::string> runs_to_upload(records::Database &local, const std::string &deadBefore) {
    records::Statement select = local.Prepare(std::string("SELECT r.id FROM runs r WHERE ") +
                                              NOT_UPLOADED + " ORDER BY r.started_at, r.id");
    select.Bind(1, deadBefore);
    std::vector<std::string> ids;
    while (select.Step())
        ids.push_back(select.Text(0));
    return ids;
}

int64_t count_to_upload(records::Database &local, const std::string &deadBefore) {
    records::Statement count =
        local.Prepare(std::string("SELECT COUNT(*) FROM runs r WHERE ") + NOT_UPLOADED);
    count.Bind(1, deadBefore);
    return count.Step() ? count.Int(0) : 0;
}

int64_t count_waiting_incomplete(records::Database &local, const std::string &deadBefore) {
    // Uses >= where NOT_UPLOADED uses <, so an incomplete run that started exactly at the bound
    // counts as waiting and not as ready.
    records::Statement count = local.Prepare(
        "SELECT COUNT(*) FROM runs r WHERE r.verdict = 'incomplete' AND r.started_at >= ?");
    count.Bind(1, deadBefore);
    return count.Step() ? count.Int(0) : 0;
}

UploadOutcome upload_run(records::Database &local, PgConnection &line, const std::string &id,
                         const analysis::DriftSettings &drift) {
    // The run's rows, read in one snapshot of the station's store.
    std::vector<std::pair<const records::Table *, std::vector<Row>>> rows;
    {
        // The local transaction ends before the line is asked for anything, so a slow line does
        // not hold the station's store.
        records::Transaction reading(local);
        for (const records::Table &table : records::schema_tables())
            if (table.side == records::Side::Both)
                if (const char *key = run_key(table))
                    rows.emplace_back(&table, read_rows(local, table, key, id));
        reading.Commit();
    }
    // Relies on schema_tables() giving runs before the other tables kept per run: the first entry
    // is taken as the run itself, and the loop below starts at 1 to copy the rest.
    const records::Table &runs = *rows.front().first;
    if (rows.front().second.size() != 1)
        throw std::runtime_error("run " + id + " is not in " + local.path());
    const Row &run = rows.front().second.front();
    const std::string station = run[size_t(column_index(runs, "station"))].bytes;
    // The first ten characters of an ISO-8601 time are its date, so a run belongs to the UTC day
    // on which it started.
    const std::string day = run[size_t(column_index(runs, "started_at"))].bytes.substr(0, 10);

    // From here to Commit a throw rolls back everything on the line: the rows, the totals and the
    // notification.
    PgTransaction transaction(line);
    // One upload of a station's runs at a time (the station and a sync may
    // both be at it): the day totals are read, added to and written back.
    std::unique_ptr<records::SqlQuery> lock =
        line.Query("SELECT pg_advisory_xact_lock(hashtextextended(?, 0))");
    // The lock is held until the transaction ends. It is taken before the run is inserted, so a
    // second upload for this station waits here and then sees what the first one committed.
    lock->Bind(1, station);
    while (lock->Step()) {
    }
    if (!insert_rows(line, runs, rows.front().second,
                     " ON CONFLICT (id) DO NOTHING RETURNING id")) {
        // DO NOTHING returns no row when the id exists, so the run was committed earlier, perhaps
        // by an upload that ended before its mark was written. Only the mark is made; adding to
        // the totals again would count the run twice.
        transaction.Commit();
        mark_uploaded(local, id);
        return UploadOutcome::AlreadyThere;
    }
    std::vector<FrameRecord> frames;
    for (size_t t = 1; t < rows.size(); ++t) {
        // No conflict clause here: the run's row was new, so rows of it already on the line are an
        // error that undoes the upload.
        insert_rows(line, *rows[t].first, rows[t].second, "");
        if (rows[t].first->name == std::string("frames"))
            frames = decode_frames(*rows[t].first, rows[t].second);
    }
    const records::NodeTotals totals = records::run_node_totals(frames);
    if (totals.Nodes() != 0)
        records::add_day_totals(line, day, station, totals);
    // The line keeps its own process control of the station from the runs
    // it receives, under the station's lock like the day totals.
    analysis::advance_drift(line, station, drift);
    // The run counts in its day's totals as its station counted it; the
    // line's count of its attempt, below, moves it if that differs.
    const Value &attempt = run[size_t(column_index(runs, "attempt"))];
    const std::optional<int64_t> stationAttempt =
        attempt.null ? std::nullopt : std::optional<int64_t>(attempt.integer);
    records::add_run_day_counts(
        line, day, station,
        records::run_counts(run[size_t(column_index(runs, "verdict"))].bytes, stationAttempt,
                            stationAttempt));
    const Value &label = run[size_t(column_index(runs, "label"))];
    if (!attempt.null && !label.null) {
        // One upload of a board's runs at a time: two stations may be
        // sending runs of the same board.
        std::unique_ptr<records::SqlQuery> board =
            line.Query("SELECT pg_advisory_xact_lock(7213095, hashtext(?))");
        // The two-number form of the lock has a key space apart from the station lock's single
        // number, so the two cannot collide. Each upload takes the station first and the board
        // second; keep that order, or two uploads could wait for each other.
        board->Bind(1, label.bytes);
        while (board->Step()) {
        }
        count_attempts_across_the_line(line, &label.bytes);
    }
    // Whoever follows the line (a dashboard) hears of the run when it commits.
    line.Exec(std::string("NOTIFY ") + RUNS_CHANNEL);
    transaction.Commit();
    // Must follow the commit. If marking fails, the run goes again and ends as AlreadyThere;
    // marking first could leave a run marked that the line never received.
    mark_uploaded(local, id);
    return UploadOutcome::Uploaded;
}

UploadSummary upload_ready_runs(
    records::Database &local, PgConnection &line, const std::string &deadBefore,
    const std::function<bool()> &keepGoing,
    const std::function<void(const UploadSummary &soFar, int64_t remaining)> &progress,
    const analysis::DriftSettings &drift) {
    UploadSummary summary;
    // The list is taken once, so runs that end during the loop wait for the next call. With 3 ids,
    // progress is told 2, 1 and 0 remaining.
    const std::vector<std::string> ids = runs_to_upload(local, deadBefore);
    int64_t remaining = int64_t(ids.size());
    for (const std::string &id : ids) {
        if (keepGoing && !keepGoing())
            break;
        if (upload_run(local, line, id, drift) == UploadOutcome::Uploaded)
            ++summary.uploaded;
        else
            ++summary.alreadyThere;
        summary.lastId = id;
        if (progress)
            progress(summary, --remaining);
    }
    summary.waiting = count_waiting_incomplete(local, deadBefore);
    return summary;
}

LineComparison compare_with_line(records::Database &local, PgConnection &line,
                                 const std::function<bool()> &keepGoing, int perQuestion) {
    LineComparison done;
    // Pages by id rather than by offset, so runs added or marks changed between batches do not
    // shift the pages. With 2500 runs and 1000 to a question, the batches hold 1000, 1000 and 500,
    // and a fourth, empty one ends the loop.
    records::Statement batch = local.Prepare(
        "SELECT r.id, EXISTS (SELECT 1 FROM uploaded_runs u WHERE u.run_id = r.id) FROM runs r "
        "WHERE r.id > ? ORDER BY r.id LIMIT " +
        std::to_string(perQuestion));
    std::string after;
    while (!keepGoing || keepGoing()) {
        std::vector<std::pair<std::string, bool>> runs;  // id, marked uploaded
        batch.Bind(1, after);
        while (batch.Step())
            runs.emplace_back(batch.Text(0), batch.Int(1) != 0);
        // The statement is finished here, before the marks it reads are changed below, and is
        // ready for the next Bind.
        batch.Reset();
        if (runs.empty())
            break;
        after = runs.back().first;

        // Builds one PostgreSQL array literal such as {"a","b"}, so a batch needs a single
        // parameter however many ids it holds.
        std::string ids = "{";
        for (const auto &run : runs)
            ids += (ids.size() > 1 ? ",\"" : "\"") + run.first + "\"";
        std::unique_ptr<records::SqlQuery> ask =
            line.Query("SELECT id FROM runs WHERE id = ANY(?::text[])");
        ask->Bind(1, ids + "}");
        std::set<std::string> there;
        while (ask->Step())
            there.insert(ask->Text(0));

        // Opened only after the line has answered, so no local transaction spans the wait. Each
        // batch commits by itself, which is why a stopped comparison keeps what it did.
        records::Transaction marking(local);
        for (const auto &[id, marked] : runs) {
            const bool onLine = there.count(id) != 0;
            if (onLine && !marked) {
                local
                    .Cached(
                        "INSERT OR IGNORE INTO uploaded_runs (run_id, uploaded_at) VALUES (?, ?)")
                    .Bind(1, id)
                    .Bind(2, records::utc_now())
                    .Run();
                ++done.lineHad;
            } else if (!onLine && marked) {
                // Without its mark the run passes NOT_UPLOADED again, and the next
                // upload_ready_runs sends it.
                local.Cached("DELETE FROM uploaded_runs WHERE run_id = ?").Bind(1, id).Run();
                ++done.lineLacked;
            }
        }
        marking.Commit();
    }
    return done;
}

std::string newest_uploaded(records::Database &local) {
    // Runs marked at the same time are ordered by id, so the answer is the same on each call.
    records::Statement newest = local.Prepare(
        "SELECT run_id FROM uploaded_runs ORDER BY uploaded_at DESC, run_id DESC LIMIT 1");
    return newest.Step() ? newest.Text(0) : "";
}

bool line_has_run(PgConnection &line, const std::string &id) {
    std::unique_ptr<records::SqlQuery> ask = line.Query("SELECT 1 FROM runs WHERE id = ?");
    ask->Bind(1, id);
    const bool has = ask->Step();
    while (ask->Step()) {
    }
    return has;
}

void report_station_state(records::Database &local, PgConnection &line, const std::string &station,
                          int64_t backlog) {
    const std::string now = records::utc_now();
    // Marks the local store first, so the rows read next include this call's time and backlog.
    // Every state row in the store is sent, not just this station's.
    records::mark_station_seen(local, station, now, backlog);
    for (const records::StationState &state : records::read_station_states(local))
        records::write_station_state(line, state);
}

}  // namespace quillfen::line
