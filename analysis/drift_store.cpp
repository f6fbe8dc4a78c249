/*
 * Keeps each station's process control in the database: a baseline of mean and sigma per node,
 * learned from the station's runs, then the drift state and alarms judged against it.
 * advance_drift does the work: it reads the runs after the last one taken, feeds each to the
 * baseline's sums or, once that is complete, to every node's drift_update, and writes baseline and
 * state back. reset_baseline starts the learning again, and the functions after it only read.
 * Nodes are numbered i = x * yLines + y throughout.
 */
#include "analysis/drift_store.h"

#include "mapview/map_model.h"
#include "records/frame_codec.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <stdexcept>

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "drift state is stored as little-endian numbers in host order");

namespace quillfen::analysis {

using records::SqlQuery;
using records::SqlSource;

namespace {

// The smallest sigma a node is judged with: half a count, the resolution of
// the values (a node that never varied while learning would divide by 0).
constexpr double SIGMA_FLOOR = 0.5;

// One node's drift state as the store keeps it: single precision is ample
// for statistics in sigmas, and halves what each run writes. Run numbers
// count from the baseline like the station's.
struct NodeState {
    float ewma = 0;
    float cusumUp = 0;
    float cusumDown = 0;
    int32_t upSince = 0;
    int32_t downSince = 0;
    int32_t alarm = 0;  // the direction of its active alarm; 0: none

    // The braces fill DriftState in its declared order, so the two must change together. The run
    // count comes from the station's row, as all its nodes have seen the same runs.
    DriftState Drift(int64_t runs) const {
        return {runs, ewma, cusumUp, cusumDown, upSince, downSince};
    }
    // Leaves alarm as it is; advance_drift sets and clears that itself.
    void Keep(const DriftState &s) {
        ewma = float(s.ewma);
        cusumUp = float(s.cusumUp);
        cusumDown = float(s.cusumDown);
        upSince = int32_t(s.upSince);
        downSince = int32_t(s.downSince);
    }
};
// The array is stored byte for byte, so these fields are the format of rows already written. Only
// the size is checked here: swapping two fields of equal width would compile and misread the
// stored state.
static_assert(sizeof(NodeState) == 24, "the stored drift state's layout");

// A NULL column gives an empty vector. A blob whose size does not fit the node count throws, so
// numbers of another grid are never taken for this one's.
template <typename T> std::vector<T> read_blob(const SqlQuery &row, int column, size_t count) {
    std::vector<T> values(count);
    if (row.IsNull(column)) return {};
    if (row.BlobSize(column) != count * sizeof(T))
        throw std::runtime_error("process-control state of the wrong size in " + std::string("the store"));
    // An empty vector's data() may be null, which memcpy must not be given even for zero bytes.
    if (count) std::memcpy(values.data(), row.BlobData(column), count * sizeof(T));
    return values;
}

// Stores an empty vector as NULL, which read_blob turns back into an empty vector.
template <typename T> void bind_blob(SqlQuery &q, int index, const std::vector<T> &values) {
    if (values.empty())
        q.BindNull(index);
    else
        q.BindBlob(index, values.data(), values.size() * sizeof(T));
}

// Steps a statement to its end and drops any rows left. The writes in this file are carried out by
// this call, as nothing else steps them.
void finish(SqlQuery &q) {
    while (q.Step()) {
    }
}

// A station's baseline in one of three stages: reset, without size or sums; learning, with sums;
// complete, with mean and sigma as well. The size comes from the first run taken after a reset.
struct BaselineRow {
    bool exists = false;
    std::string resetAt;
    int learnRuns = 0;
    int learned = 0;
    int xLines = 0;
    int yLines = 0;
    std::vector<double> sums;  // sum, sum of squares per node
    std::vector<double> mean;
    std::vector<double> sigma;
    std::string completeAt;

    size_t Nodes() const { return size_t(xLines) * size_t(yLines); }
    bool Complete() const { return !completeAt.empty(); }
};

BaselineRow read_baseline(SqlSource &db, const std::string &station) {
    BaselineRow b;
    auto q = db.Query(
        "SELECT reset_at, learn_runs, learned, x_lines, y_lines, sums, mean, sigma, complete_at "
        "FROM spc_baselines WHERE station = ?");
    q->Bind(1, station);
    if (q->Step()) {
        b.exists = true;
        b.resetAt = q->Text(0);
        b.learnRuns = int(q->Int(1));
        b.learned = int(q->Int(2));
        b.xLines = int(q->Int(3));
        b.yLines = int(q->Int(4));
        b.sums = read_blob<double>(*q, 5, 2 * b.Nodes());
        b.mean = read_blob<double>(*q, 6, b.Nodes());
        b.sigma = read_blob<double>(*q, 7, b.Nodes());
        b.completeAt = q->Text(8);
    }
    finish(*q);
    return b;
}

void write_baseline(SqlSource &db, const std::string &station, const BaselineRow &b) {
    auto q = db.Query(
        "INSERT INTO spc_baselines (station, reset_at, learn_runs, learned, x_lines, y_lines, sums, "
        "mean, sigma, complete_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?) ON CONFLICT (station) DO "
        "UPDATE SET reset_at = excluded.reset_at, learn_runs = excluded.learn_runs, learned = "
        "excluded.learned, x_lines = excluded.x_lines, y_lines = excluded.y_lines, sums = "
        "excluded.sums, mean = excluded.mean, sigma = excluded.sigma, complete_at = "
        "excluded.complete_at");
    q->Bind(1, station).Bind(2, b.resetAt).Bind(3, b.learnRuns).Bind(4, b.learned);
    q->Bind(5, b.xLines).Bind(6, b.yLines);
    bind_blob(*q, 7, b.sums);
    bind_blob(*q, 8, b.mean);
    bind_blob(*q, 9, b.sigma);
    if (b.completeAt.empty())
        q->BindNull(10);
    else
        q->Bind(10, b.completeAt);
    finish(*q);
}

// How far the station's runs have been taken, by start time and id, with its nodes' drift state.
// runs counts the runs judged since the baseline was completed, and nodes is empty while learning.
struct StateRow {
    bool exists = false;
    std::string lastStartedAt;
    std::string lastRunId;
    int64_t runs = 0;
    std::vector<NodeState> nodes;
};

StateRow read_state(SqlSource &db, const std::string &station, size_t nodes) {
    StateRow s;
    auto q = db.Query(
        "SELECT last_started_at, last_run_id, runs, state FROM spc_drift_state WHERE station = ?");
    q->Bind(1, station);
    if (q->Step()) {
        s.exists = true;
        s.lastStartedAt = q->Text(0);
        s.lastRunId = q->Text(1);
        s.runs = q->Int(2);
        // State of another size is dropped, not refused as a baseline's blobs are: advance_drift
        // then starts the nodes from zero. reset_baseline asks for 0 nodes, since it discards them
        // anyway.
        if (!q->IsNull(3) && q->BlobSize(3) == nodes * sizeof(NodeState))
            s.nodes = read_blob<NodeState>(*q, 3, nodes);
    }
    finish(*q);
    return s;
}

void write_state(SqlSource &db, const std::string &station, const StateRow &s) {
    auto q = db.Query(
        "INSERT INTO spc_drift_state (station, last_started_at, last_run_id, runs, state) VALUES "
        "(?, ?, ?, ?, ?) ON CONFLICT (station) DO UPDATE SET last_started_at = "
        "excluded.last_started_at, last_run_id = excluded.last_run_id, runs = excluded.runs, state "
        "= excluded.state");
    q->Bind(1, station).Bind(2, s.lastStartedAt).Bind(3, s.lastRunId).Bind(4, s.runs);
    bind_blob(*q, 5, s.nodes);
    finish(*q);
}

// A run that passed test 6, with its raw frame.
struct Candidate {
    std::string id;
    std::string startedAt;
    bool passed = false;  // the whole run passed
    int xLines = 0;
    int yLines = 0;
    std::string data;
};

// The runs after the stored position, oldest first, as the statistics depend on order. A station
// without a state row gives only its newest run, so its older history is not learned from. SQLite
// keeps the table order of a CROSS JOIN, so the station's runs are found first and their tests and
// frames looked up by run.
std::vector<Candidate> runs_to_take(SqlSource &db, const std::string &station, const StateRow &state) {
    std::string sql =
        "SELECT r.id, r.started_at, r.verdict, f.x_lines, f.y_lines, f.data FROM runs r CROSS JOIN "
        "tests t CROSS JOIN frames f WHERE r.station = ? AND r.verdict <> 'incomplete' AND t.run_id "
        "= r.id AND t.number = 6 AND t.outcome = 'pass' AND f.run_id = r.id AND f.kind = 'raw' ";
    // The id breaks ties between runs with the same start time, which would otherwise be skipped
    // or taken twice.
    if (state.exists)
        sql += "AND (r.started_at > ? OR (r.started_at = ? AND r.id > ?)) ORDER BY r.started_at, r.id";
    else
        sql += "ORDER BY r.started_at DESC, r.id DESC LIMIT 1";
    auto q = db.Query(sql);
    q->Bind(1, station);
    if (state.exists) q->Bind(2, state.lastStartedAt).Bind(3, state.lastStartedAt).Bind(4, state.lastRunId);
    std::vector<Candidate> runs;
    while (q->Step()) {
        Candidate c;
        c.id = q->Text(0);
        c.startedAt = q->Text(1);
        // Test 6 passed for every candidate, but the run as a whole may have failed; such a run
        // still feeds the statistics and is only left out of the marginal check.
        c.passed = q->Text(2) == "pass";
        c.xLines = int(q->Int(3));
        c.yLines = int(q->Int(4));
        c.data.assign(static_cast<const char *>(q->BlobData(5)), q->BlobSize(5));
        runs.push_back(std::move(c));
    }
    return runs;
}

std::string run_at(SqlSource &db, const std::string &station, int64_t seq) {
    auto q = db.Query("SELECT run_id FROM spc_drift_runs WHERE station = ? AND seq = ?");
    q->Bind(1, station).Bind(2, seq);
    std::string id = q->Step() ? q->Text(0) : "";
    finish(*q);
    return id;
}

void insert_alarm(SqlSource &db, const DriftAlarm &a) {
    auto q = db.Query(
        "INSERT INTO spc_alarms (station, x, y, direction, statistic, began_run_id, raised_run_id, "
        "raised_at, level, to_limit) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    q->Bind(1, a.station).Bind(2, a.x).Bind(3, a.y).Bind(4, drift_direction_name(a.direction));
    q->Bind(5, a.statistic).Bind(6, a.beganRunId).Bind(7, a.raisedRunId).Bind(8, a.raisedAt);
    q->Bind(9, a.level).Bind(10, a.toLimit);
    finish(*q);
}

// The condition on cleared_at leaves the node's earlier alarms with the times they were cleared
// at.
void clear_alarm(SqlSource &db, const std::string &station, int x, int y, const std::string &at) {
    auto q = db.Query(
        "UPDATE spc_alarms SET cleared_at = ? WHERE station = ? AND x = ? AND y = ? AND cleared_at "
        "IS NULL");
    q->Bind(1, at).Bind(2, station).Bind(3, x).Bind(4, y);
    finish(*q);
}

// The baseline's mean and sigma from its sums, once complete.
void complete_baseline(BaselineRow &b, const std::string &at) {
    const size_t n = b.Nodes();
    b.mean.assign(n, 0);
    b.sigma.assign(n, SIGMA_FLOOR);
    const double runs = b.learned;
    for (size_t i = 0; i < n; ++i) {
        // Four runs of 10, 12, 12, 14 have sum 48 and squares 584, so the mean is 12, the variance
        // (584 - 48 * 12) / 3, about 2.67, and sigma about 1.63. Rounding can take the difference
        // just below 0, where sqrt would give NaN.
        const double sum = b.sums[2 * i], squares = b.sums[2 * i + 1];
        b.mean[i] = sum / runs;
        if (runs > 1) {
            const double variance = std::max(0.0, (squares - sum * b.mean[i]) / (runs - 1));
            b.sigma[i] = std::max(SIGMA_FLOOR, std::sqrt(variance));
        }
    }
    b.completeAt = at;
}

// Records the nodes that are within the range but closer than the guard band to either end. With
// guardSigmas 6 and a sigma of 5 the band is 30 counts: a node 29 from the limit is recorded, one
// exactly 30 away is not. Until the baseline is complete there is no sigma, so the fixed
// guardCounts applies.
void mark_marginal(SqlSource &db, const Candidate &run, const std::vector<int16_t> &values,
                   const BaselineRow &b, const DriftSettings &settings, DriftAdvance *advance) {
    bool any = false;
    for (size_t i = 0; i < values.size(); ++i) {
        const double guard = b.Complete() ? settings.guardSigmas * b.sigma[i] : settings.guardCounts;
        const int v = values[i];
        if (v < RANGE_CHECK_MIN || v > RANGE_CHECK_MAX) continue;
        if (v - RANGE_CHECK_MIN >= guard && RANGE_CHECK_MAX - v >= guard) continue;
        auto q = db.Query("INSERT INTO marginal_nodes (run_id, x, y, value, guard) VALUES (?, ?, ?, ?, ?)");
        q->Bind(1, run.id).Bind(2, int(i / size_t(run.yLines))).Bind(3, int(i % size_t(run.yLines)));
        q->Bind(4, v).Bind(5, guard);
        finish(*q);
        any = true;
    }
    // Counts the run once, however many of its nodes are marginal.
    if (any) ++advance->marginalRuns;
}

// Looks only at the alarm's own side, and asks more than the absence of a signal: the CUSUM has to
// fall all the way to 0, not just below h. An upward alarm with C+ at 3 therefore stays active
// even with the EWMA inside its limit.
bool back_to_normal(const DriftState &drift, int32_t direction, const DriftParameters &p) {
    const double limit = ewma_limit(p.ewma);
    return direction > 0 ? drift.cusumUp == 0 && drift.ewma <= limit
                         : drift.cusumDown == 0 && drift.ewma >= -limit;
}

// Meant for a signal that has something to tell: with neither statistic set it would still answer
// "ewma".
const char *statistic_name(const DriftSignal &signal) {
    const bool cusum = signal.cusum != DriftDirection::None, ewma = signal.ewma != DriftDirection::None;
    return cusum && ewma ? "cusum+ewma" : cusum ? "cusum" : "ewma";
}

}  // namespace

std::string check_drift_settings(const DriftSettings &s) {
    const std::string problem = check_drift_parameters(s.parameters);
    if (!problem.empty()) return problem;
    // At least two runs are needed for a standard deviation with n - 1 in its divisor.
    if (s.baselineRuns < 2 || s.baselineRuns > 100000)
        return "baseline runs " + std::to_string(s.baselineRuns) + " is out of range 2..100000";
    char text[96];
    if (!(s.guardSigmas >= 0 && s.guardSigmas <= 20)) {
        std::snprintf(text, sizeof text, "guard band %g sigma is out of range 0..20", s.guardSigmas);
        return text;
    }
    if (!(s.guardCounts >= 0 && s.guardCounts <= 2000)) {
        std::snprintf(text, sizeof text, "guard band %g counts is out of range 0..2000", s.guardCounts);
        return text;
    }
    return "";
}

std::string node_name(int x, int y) { return "Tx=" + std::to_string(y) + ",Rx=" + std::to_string(x); }

// Reads "Tx=40,Rx=3" as x 3, y 40 and the plain pair "3,40" as the same node, X first. %n gives
// the characters used, so trailing text is refused. A negative number returns false, but x and y
// have been written by then.
bool parse_node_name(const std::string &text, int *x, int *y) {
    int a = -1, b = -1, used = 0;
    if (std::sscanf(text.c_str(), "Tx=%d,Rx=%d%n", &a, &b, &used) == 2 && used == int(text.size())) {
        *y = a;
        *x = b;
    } else if (std::sscanf(text.c_str(), "%d,%d%n", &a, &b, &used) == 2 && used == int(text.size())) {
        *x = a;
        *y = b;
    } else {
        return false;
    }
    return *x >= 0 && *y >= 0;
}

// Here a plain pair is Tx first, the other way round from parse_node_name: "40,3" is x 3, y 40.
// Only text starting with "Tx=" is passed on, so a refused pair is not read again in the other
// order.
bool parse_map_node(const std::string &text, int *x, int *y) {
    int tx = -1, rx = -1, used = 0;
    if (std::sscanf(text.c_str(), "%d,%d%n", &tx, &rx, &used) == 2 && used == int(text.size()) && tx >= 0 &&
        rx >= 0) {
        *x = rx;
        *y = tx;
        return true;
    }
    return text.rfind("Tx=", 0) == 0 && parse_node_name(text, x, y);
}

// Takes every new run of the station in order. Alarms, run numbers and marginal nodes are written
// inside the loop but baseline and state only after it, so the call belongs in one transaction;
// otherwise a failure midway would leave rows that the stored position knows nothing of.
DriftAdvance advance_drift(SqlSource &db, const std::string &station, const DriftSettings &settings) {
    DriftAdvance advance;
    BaselineRow baseline = read_baseline(db, station);
    StateRow state = read_state(db, station, baseline.Nodes());
    const std::vector<Candidate> runs = runs_to_take(db, station, state);
    if (runs.empty()) return advance;
    bool baselineChanged = false;
    std::vector<int16_t> values;
    for (const Candidate &run : runs) {
        // The position moves on before the frame is looked at, so a run with another size or an
        // unreadable frame is passed over once and not read again on every call.
        state.exists = true;
        state.lastStartedAt = run.startedAt;
        state.lastRunId = run.id;
        if (!baseline.exists || baseline.Nodes() == 0) {
            baseline.exists = true;
            // A reset leaves its own learnRuns in the row, and that number wins over the settings.
            baseline.learnRuns = baseline.learnRuns ? baseline.learnRuns : settings.baselineRuns;
            baseline.xLines = run.xLines;
            baseline.yLines = run.yLines;
            baseline.learned = 0;
            baseline.sums.assign(2 * baseline.Nodes(), 0);
            baselineChanged = true;
        }
        // A grid of another size is skipped for as long as this baseline stands; only a reset lets
        // a new size in.
        if (run.xLines != baseline.xLines || run.yLines != baseline.yLines) continue;
        const size_t n = baseline.Nodes();
        if (!records::decode_frame(run.data.data(), run.data.size(), n, &values)) continue;
        ++advance.runs;

        if (!baseline.Complete()) {
            for (size_t i = 0; i < n; ++i) {
                baseline.sums[2 * i] += values[i];
                baseline.sums[2 * i + 1] += double(values[i]) * values[i];
            }
            if (++baseline.learned >= baseline.learnRuns) {
                complete_baseline(baseline, run.startedAt);
                // Run numbers start again with the baseline: the run completing it is not judged
                // for drift, and the next one is run 1.
                state.runs = 0;
                state.nodes.assign(n, NodeState{});
            }
            baselineChanged = true;
            // This comes after the completion above, so the run that completes the baseline is
            // already judged by its sigmas.
            if (run.passed) mark_marginal(db, run, values, baseline, settings, &advance);
            continue;
        }

        if (state.nodes.size() != n) state.nodes.assign(n, NodeState{});
        ++state.runs;
        {
            // Written before the nodes are judged, because an alarm may begin with this very run
            // and run_at looks its number up here.
            auto q = db.Query("INSERT INTO spc_drift_runs (station, seq, run_id) VALUES (?, ?, ?)");
            q->Bind(1, station).Bind(2, state.runs).Bind(3, run.id);
            finish(*q);
        }
        for (size_t i = 0; i < n; ++i) {
            NodeState &node = state.nodes[i];
            const double z = (values[i] - baseline.mean[i]) / baseline.sigma[i];
            // drift_update counts the run itself, so it is given the count before this one;
            // upSince and downSince then match the numbers in spc_drift_runs.
            DriftState drift = node.Drift(state.runs - 1);
            const DriftSignal signal = drift_update(drift, z, settings.parameters);
            node.Keep(drift);
            const int x = int(i / size_t(baseline.yLines)), y = int(i % size_t(baseline.yLines));
            // An alarm lasts until its side is quiet again (that side's
            // CUSUM back at 0 and the EWMA inside its limit), so a statistic
            // hovering at its limit raises it once, not on every crossing.
            if (node.alarm != 0 && (back_to_normal(drift, node.alarm, settings.parameters) ||
                                    (signal.Any() && int32_t(signal.Direction()) != node.alarm))) {
                // A signal to the other side also ends the alarm, and the code below then raises a
                // new one in the same run.
                clear_alarm(db, station, x, y, run.startedAt);
                node.alarm = 0;
            }
            if (signal.Any() && node.alarm == 0) {
                DriftAlarm alarm;
                alarm.station = station;
                alarm.x = x;
                alarm.y = y;
                alarm.direction = signal.Direction();
                alarm.statistic = statistic_name(signal);
                const bool up = alarm.direction == DriftDirection::Up;
                // The CUSUM's change point; for an EWMA alone, where that
                // side's CUSUM last left 0, else this run. Every node counts
                // its runs from the baseline, as the station does.
                int64_t began = signal.changeRun ? signal.changeRun
                                                 : (up ? drift.upSince : drift.downSince);
                // 0 means the EWMA signalled while that side's CUSUM stood at 0, so there is no
                // earlier run to name.
                if (began == 0) began = state.runs;
                alarm.beganRunId = run_at(db, station, began);
                if (alarm.beganRunId.empty()) alarm.beganRunId = run.id;
                alarm.raisedRunId = run.id;
                alarm.raisedAt = run.startedAt;
                // The EWMA turned back into counts: mean 2000, sigma 4 and an EWMA of 1.5 give a
                // level of 2006. The distance is taken to the limit the node is drifting towards.
                alarm.level = baseline.mean[i] + drift.ewma * baseline.sigma[i];
                alarm.toLimit = up ? RANGE_CHECK_MAX - alarm.level : alarm.level - RANGE_CHECK_MIN;
                insert_alarm(db, alarm);
                node.alarm = int32_t(alarm.direction);
                advance.raised.push_back(alarm);
            }
        }
        if (run.passed) mark_marginal(db, run, values, baseline, settings, &advance);
    }
    if (baselineChanged) write_baseline(db, station, baseline);
    write_state(db, station, state);
    return advance;
}

// Empties the baseline and drift state but keeps the position, so learning goes on from the runs
// that follow. The new row has no size, which makes advance_drift take it from the next run.
// Active alarms are cleared because the baseline they were judged against is gone.
void reset_baseline(SqlSource &db, const std::string &station, const std::string &at, int learnRuns) {
    StateRow state = read_state(db, station, 0);
    if (!state.exists) {
        // Learning begins after the station's newest run.
        auto q = db.Query(
            "SELECT started_at, id FROM runs WHERE station = ? ORDER BY started_at DESC, id DESC LIMIT 1");
        q->Bind(1, station);
        // A station without runs stores an empty position, which sorts before any start time, so
        // all its later runs are taken.
        if (q->Step()) {
            state.lastStartedAt = q->Text(0);
            state.lastRunId = q->Text(1);
        }
        finish(*q);
    }
    state.runs = 0;
    state.nodes.clear();
    write_state(db, station, state);
    BaselineRow b;
    b.resetAt = at;
    b.learnRuns = learnRuns;
    write_baseline(db, station, b);
    auto record = db.Query("INSERT INTO spc_baseline_resets (station, reset_at, learn_runs) VALUES (?, ?, ?)");
    record->Bind(1, station).Bind(2, at).Bind(3, learnRuns);
    finish(*record);
    auto clear = db.Query("UPDATE spc_alarms SET cleared_at = ? WHERE station = ? AND cleared_at IS NULL");
    clear->Bind(1, at).Bind(2, station);
    finish(*clear);
    // The numbering restarts with the next baseline, and old rows would give its run numbers to
    // the wrong runs.
    auto forget = db.Query("DELETE FROM spc_drift_runs WHERE station = ?");
    forget->Bind(1, station);
    finish(*forget);
}

// spc_alarms stands for all the drift tables. The reading functions below ask this first and
// return an empty result for a SQLite file without them.
bool has_drift_tables(SqlSource &db) {
    // The line's database always has this build's tables (open_line_for_reading).
    if (db.dialect() != records::Dialect::Sqlite) return true;
    auto q = db.Query("SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name = 'spc_alarms'");
    const bool found = q->Step() && q->Int(0) > 0;
    finish(*q);
    return found;
}

std::vector<BaselineStatus> baseline_status(SqlSource &db, const std::string &station) {
    if (!has_drift_tables(db)) return {};
    auto q = db.Query(
        "SELECT b.station, b.reset_at, b.learn_runs, b.learned, b.complete_at, COALESCE(s.runs, 0), "
        "(SELECT COUNT(*) FROM spc_alarms a WHERE a.station = b.station AND a.cleared_at IS NULL) "
        "FROM spc_baselines b LEFT JOIN spc_drift_state s ON s.station = b.station "
        "WHERE ? = '' OR b.station = ? ORDER BY b.station");
    q->Bind(1, station).Bind(2, station);
    std::vector<BaselineStatus> rows;
    while (q->Step()) {
        BaselineStatus s;
        s.station = q->Text(0);
        s.resetAt = q->Text(1);
        s.learnRuns = int(q->Int(2));
        s.learned = int(q->Int(3));
        s.completeAt = q->Text(4);
        // While learning no run has been judged yet, whatever the state row holds.
        s.runsSince = s.completeAt.empty() ? 0 : q->Int(5);
        s.activeAlarms = q->Int(6);
        rows.push_back(s);
    }
    return rows;
}

// An empty station matches every station and an empty since every time, as any text sorts at or
// after "". Without all, only alarms not yet cleared are returned.
std::vector<DriftAlarm> drift_alarms(SqlSource &db, const std::string &station, bool all,
                                     const std::string &since) {
    if (!has_drift_tables(db)) return {};
    std::string sql =
        "SELECT station, x, y, direction, statistic, began_run_id, raised_run_id, raised_at, level, "
        "to_limit, cleared_at FROM spc_alarms WHERE (? = '' OR station = ?) AND raised_at >= ?";
    if (!all) sql += " AND cleared_at IS NULL";
    sql += " ORDER BY raised_at DESC, station, x, y";
    auto q = db.Query(sql);
    q->Bind(1, station).Bind(2, station).Bind(3, since);
    std::vector<DriftAlarm> alarms;
    while (q->Step()) {
        DriftAlarm a;
        a.station = q->Text(0);
        a.x = int(q->Int(1));
        a.y = int(q->Int(2));
        a.direction = q->Text(3) == "up" ? DriftDirection::Up : DriftDirection::Down;
        a.statistic = q->Text(4);
        a.beganRunId = q->Text(5);
        a.raisedRunId = q->Text(6);
        a.raisedAt = q->Text(7);
        a.level = q->Real(8);
        a.toLimit = q->Real(9);
        a.clearedAt = q->Text(10);
        alarms.push_back(a);
    }
    return alarms;
}

// Gives each node the share of its limits used up by whichever statistic is closest: with h 16 and
// an EWMA limit of 1.24, a C+ of 8 uses 0.5 and an EWMA of 0.93 uses 0.75, so the node shows 0.75.
// Above 1 a statistic signals. Until the baseline is complete the shares are NaN, and they are 0
// if it has no stored state. An alarm can still be set below 1, since it outlasts its signal.
DriftMap drift_map(SqlSource &db, const std::string &station, const DriftParameters &parameters) {
    DriftMap map;
    if (!has_drift_tables(db)) return map;
    const BaselineRow baseline = read_baseline(db, station);
    map.xLines = baseline.xLines;
    map.yLines = baseline.yLines;
    const size_t n = baseline.Nodes();
    map.used.assign(n, NAN);
    map.alarm.assign(n, false);
    if (!baseline.Complete()) return map;
    const StateRow state = read_state(db, station, n);
    map.runs = state.runs;
    const double limit = ewma_limit(parameters.ewma);
    for (size_t i = 0; i < n; ++i) {
        if (state.nodes.size() != n) {
            map.used[i] = 0;
            continue;
        }
        const NodeState &node = state.nodes[i];
        map.used[i] = std::max({double(node.cusumUp) / parameters.cusum.h, double(node.cusumDown) / parameters.cusum.h,
                                std::fabs(node.ewma) / limit});
        map.alarm[i] = node.alarm != 0;
    }
    return map;
}

std::vector<MarginalNode> marginal_nodes(SqlSource &db, const std::string &runId) {
    std::vector<MarginalNode> nodes;
    if (!has_drift_tables(db)) return nodes;
    auto q = db.Query("SELECT x, y, value, guard FROM marginal_nodes WHERE run_id = ? ORDER BY x, y");
    q->Bind(1, runId);
    while (q->Step()) nodes.push_back({int(q->Int(0)), int(q->Int(1)), int(q->Int(2)), q->Real(3)});
    return nodes;
}

// Names three nodes at most and counts the rest, so five nodes end in ", +2".
std::string marginal_text(const std::vector<MarginalNode> &nodes) {
    std::string text;
    for (size_t i = 0; i < nodes.size() && i < 3; ++i)
        text += (i ? ", " : "") + node_name(nodes[i].x, nodes[i].y) + " " + std::to_string(nodes[i].value);
    if (nodes.size() > 3) text += ", +" + std::to_string(nodes.size() - 3);
    return text;
}

// The filter is taken by value, so setting marginal does not reach the caller's copy.
int64_t marginal_passes(SqlSource &db, records::RunFilter filter) {
    if (!has_drift_tables(db)) return 0;
    filter.marginal = true;
    const records::SqlCondition where = records::run_condition(filter, "r");
    auto q = db.Query("SELECT COUNT(*) FROM runs r WHERE " + where.sql);
    records::bind_params(*q, where.params);
    const int64_t count = q->Step() ? q->Int(0) : 0;
    finish(*q);
    return count;
}

// While the baseline is still learning the size is given but mean and sigma stay empty, so check
// them before indexing by node.
Baseline load_baseline(SqlSource &db, const std::string &station) {
    if (!has_drift_tables(db)) return {};
    const BaselineRow row = read_baseline(db, station);
    Baseline b;
    b.xLines = row.xLines;
    b.yLines = row.yLines;
    if (row.Complete()) {
        b.mean = row.mean;
        b.sigma = row.sigma;
    }
    return b;
}

}  // namespace quillfen::analysis
