#include "analysis/capability_report.h"

#include "analysis/day_span.h"
#include "analysis/drift_store.h"
#include "mapview/map_model.h"
#include "records/frame_codec.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <cstdlib>
#include <map>

namespace quillfen::analysis {

namespace {

struct StationNodes {
    int xLines = 0;
    int yLines = 0;
    std::vector<CapabilityAccumulator> nodes;
};

void add_nodes(records::SqlSource &db, const records::RunFilter &filter,
               std::map<std::string, StationNodes> *stations) {
    const records::SqlCondition where = records::run_condition(filter, "r");
    // Runs in time order per station: the moving range and the days need it.
    auto q = db.Query(
        "SELECT r.station, r.started_at, f.x_lines, f.y_lines, f.data FROM runs r CROSS JOIN frames f "
        "WHERE f.run_id = r.id AND f.kind = 'raw' AND " +
        where.sql + " ORDER BY r.station, r.started_at, r.id");
    records::bind_params(*q, where.params);
    const SpecLimits range{double(RANGE_CHECK_MIN), double(RANGE_CHECK_MAX)};
    std::vector<int16_t> values;
    std::string station;
    StationNodes *current = nullptr;
    while (q->Step()) {
        if (current == nullptr || q->Text(0) != station) {
            station = q->Text(0);
            current = &(*stations)[station];
        }
        const int x = int(q->Int(2)), y = int(q->Int(3));
        if (current->nodes.empty()) {
            current->xLines = x;
            current->yLines = y;
            current->nodes.assign(size_t(x) * size_t(y), CapabilityAccumulator(range));
        }
        if (x != current->xLines || y != current->yLines ||
            !records::decode_frame(q->BlobData(4), q->BlobSize(4), current->nodes.size(), &values))
            continue;
        const int64_t day = day_number(q->Text(1));
        for (size_t i = 0; i < values.size(); ++i) current->nodes[i].Add(values[i], day);
    }
}

// Per station: each day's per-node sums, from the day totals the store keeps
// and, for partial days, from the frames; and how often each node was
// outside the range (only runs that did not pass test 6 can have been).
struct DaySums {
    int64_t runs = 0;
    std::vector<int64_t> sum, sumSq;
};
struct StationDays {
    int xLines = 0;
    int yLines = 0;
    std::map<std::string, DaySums> days;
    std::vector<int64_t> outside;

    size_t Nodes() const { return size_t(xLines) * size_t(yLines); }
    DaySums &Day(const std::string &day) {
        DaySums &d = days[day];
        if (d.sum.empty()) {
            d.sum.assign(Nodes(), 0);
            d.sumSq.assign(Nodes(), 0);
        }
        return d;
    }
};

template <typename T> void add_blob(const records::SqlQuery &q, int column, std::vector<T> *sums) {
    if (q.BlobSize(column) != sums->size() * sizeof(T)) throw std::runtime_error("node totals of the wrong size");
    std::vector<T> values(sums->size());
    std::memcpy(values.data(), q.BlobData(column), q.BlobSize(column));
    for (size_t i = 0; i < values.size(); ++i) (*sums)[i] += values[i];
}

// The station's days, keeping the first frame size a station shows.
StationDays *station_days(std::map<std::string, StationDays> *all, const std::string &station, int x, int y) {
    StationDays &s = (*all)[station];
    if (s.xLines == 0) {
        s.xLines = x;
        s.yLines = y;
        s.outside.assign(s.Nodes(), 0);
    }
    return s.xLines == x && s.yLines == y ? &s : nullptr;
}

void add_day_totals(records::SqlSource &db, const DaySpan &span, const std::string &station,
                    std::map<std::string, StationDays> *all) {
    const DayCondition where = day_condition(span.fromDay, span.toDay, station);
    auto q = db.Query("SELECT station, day, x_lines, y_lines, runs, raw_sum, raw_sum_sq FROM node_raw_totals WHERE " +
                      where.sql + " ORDER BY station, day, x_lines, y_lines");
    where.Bind(*q);
    while (q->Step()) {
        StationDays *s = station_days(all, q->Text(0), int(q->Int(2)), int(q->Int(3)));
        if (s == nullptr) continue;
        DaySums &d = s->Day(q->Text(1));
        d.runs += q->Int(4);
        add_blob(*q, 5, &d.sum);
        add_blob(*q, 6, &d.sumSq);
    }
}

// Adds the raw frames of the runs filter picks: into their days, or (outside
// only) just the nodes out of range.
void add_day_frames(records::SqlSource &db, const records::RunFilter &filter, bool outsideOnly,
                    std::map<std::string, StationDays> *all) {
    const records::SqlCondition where = records::run_condition(filter, "r");
    // Outside only: the few runs whose test 6 did not pass, found from the
    // tests' outcome index (SQLite keeps a CROSS JOIN's order).
    std::string sql = "SELECT r.station, r.started_at, f.x_lines, f.y_lines, f.data FROM ";
    if (outsideOnly)
        sql += "tests t CROSS JOIN runs r CROSS JOIN frames f WHERE t.outcome IN ('finding', "
               "'access-error', 'stopped') AND t.number = 6 AND r.id = t.run_id AND ";
    else
        sql += "runs r CROSS JOIN frames f WHERE ";
    auto q = db.Query(sql + "f.run_id = r.id AND f.kind = 'raw' AND " + where.sql);
    records::bind_params(*q, where.params);
    std::vector<int16_t> values;
    while (q->Step()) {
        StationDays *s = station_days(all, q->Text(0), int(q->Int(2)), int(q->Int(3)));
        if (s == nullptr || !records::decode_frame(q->BlobData(4), q->BlobSize(4), s->Nodes(), &values)) continue;
        if (outsideOnly) {
            for (size_t i = 0; i < values.size(); ++i)
                s->outside[i] += values[i] < RANGE_CHECK_MIN || values[i] > RANGE_CHECK_MAX;
            continue;
        }
        DaySums &d = s->Day(q->Text(1).substr(0, 10));
        ++d.runs;
        for (size_t i = 0; i < values.size(); ++i) {
            d.sum[i] += values[i];
            d.sumSq[i] += int64_t(values[i]) * values[i];
        }
    }
}

// A node's sums from its station's days; the order of its values is not
// known, so no moving range.
CapabilitySums node_sums(const StationDays &s, size_t i) {
    CapabilitySums sums;
    __int128 sum = 0, sumSq = 0;
    for (const auto &[day, d] : s.days) {
        if (d.runs == 0) continue;
        sums.n += d.runs;
        sum += d.sum[i];
        sumSq += d.sumSq[i];
        if (d.runs >= 2) {
            // n * sum of squares - sum^2, exact in 128 bits.
            const __int128 spread = __int128(d.runs) * d.sumSq[i] - __int128(d.sum[i]) * d.sum[i];
            sums.pooledSquares += double(spread) / double(d.runs);
            sums.pooledFreedom += d.runs - 1;
            ++sums.pooledGroups;
        }
    }
    if (sums.n == 0) return sums;
    sums.mean = double(sum) / double(sums.n);
    sums.squares = double(__int128(sums.n) * sumSq - sum * sum) / double(sums.n);
    sums.inside = sums.n - s.outside[i];
    sums.rangeSum = NAN;
    return sums;
}

// Capability of every node from the day totals: the selection picks runs
// only by station and time. A station with too few days for pooling is left
// out of *stations and read from its frames instead.
void add_nodes_from_days(records::SqlSource &db, const DaySpan &span, const records::RunFilter &filter,
                         const CapabilityOptions &options, std::vector<CharacteristicCapability> *rows,
                         std::vector<std::string> *tooFewDays) {
    std::map<std::string, StationDays> stations;
    add_day_totals(db, span, filter.station, &stations);
    if (span.hasHead) add_day_frames(db, span.head, false, &stations);
    if (span.hasTail) add_day_frames(db, span.tail, false, &stations);
    add_day_frames(db, filter, true, &stations);
    const SpecLimits range{double(RANGE_CHECK_MIN), double(RANGE_CHECK_MAX)};
    for (const auto &[station, s] : stations) {
        int64_t groups = 0;
        for (const auto &entry : s.days) groups += entry.second.runs >= 2;
        if (groups < options.minimumSubgroups) {
            tooFewDays->push_back(station);
            continue;
        }
        for (size_t i = 0; i < s.Nodes(); ++i) {
            const int x = int(i / size_t(s.yLines)), y = int(i % size_t(s.yLines));
            rows->push_back({station, node_name(x, y), x, y, range, judge_capability(node_sums(s, i), range, options)});
        }
    }
}

// The measurement's values in time order, per station.
void add_measurement_values(records::SqlSource &db, const records::RunFilter &filter, const std::string &name,
                            const CapabilityOptions &options, std::vector<CharacteristicCapability> *rows) {
    const records::SqlCondition where = records::run_condition(filter, "r");
    auto q = db.Query(
        "SELECT r.station, r.started_at, m.value, m.low, m.high FROM runs r CROSS JOIN measurements m "
        "WHERE m.run_id = r.id AND m.name = ? AND " +
        where.sql + " ORDER BY r.station, r.started_at, r.id");
    q->Bind(1, name);
    records::bind_params(*q, where.params, 2);
    std::map<std::string, std::pair<SpecLimits, CapabilityAccumulator>> stations;
    while (q->Step()) {
        auto found = stations.find(q->Text(0));
        if (found == stations.end()) {
            // The limits the measurement was recorded with.
            SpecLimits limits;
            if (const auto low = q->OptReal(3)) limits.lower = *low;
            if (const auto high = q->OptReal(4)) limits.upper = *high;
            found = stations.emplace(q->Text(0), std::make_pair(limits, CapabilityAccumulator(limits))).first;
        }
        found->second.second.Add(q->Real(2), day_number(q->Text(1)));
    }
    for (const auto &[station, entry] : stations)
        rows->push_back({station, name, -1, -1, entry.first, entry.second.Result(options)});
}

// The measurement from sums per station and UTC day: whole days from the
// day totals the store keeps, part days added up by the database from their
// runs; a line's year of runs is a few thousand rows, not 200,000. Stations
// with too few days for pooling read their values in order instead.
void add_measurement(records::SqlSource &db, const records::RunFilter &filter, const std::string &name,
                     const CapabilityOptions &options, std::vector<CharacteristicCapability> *rows) {
    // Rows of station, values, sum, sum of squares, low, high, inside: one
    // per station and day.
    std::vector<std::unique_ptr<records::SqlQuery>> queries;
    auto fromRuns = [&](const records::RunFilter &part) {
        const records::SqlCondition where = records::run_condition(part, "r");
        auto q = db.Query(
            "SELECT r.station, COUNT(*), SUM(m.value), SUM(m.value * m.value), MIN(m.low), MAX(m.high), "
            "COUNT(*) FILTER (WHERE (m.low IS NULL OR m.value >= m.low) AND (m.high IS NULL OR m.value <= m.high)) "
            "FROM runs r CROSS JOIN measurements m WHERE m.run_id = r.id AND m.name = ? AND " +
            where.sql + " GROUP BY r.station, SUBSTR(r.started_at, 1, 10)");
        q->Bind(1, name);
        records::bind_params(*q, where.params, 2);
        queries.push_back(std::move(q));
    };
    const DaySpan span = day_span(filter);
    if (span.usable) {
        // Whole days from the measurement's day totals, part days from their runs.
        const DayCondition where = day_condition(span.fromDay, span.toDay, filter.station);
        auto q = db.Query(
            "SELECT station, runs, value_sum, value_sum_sq, low, high, inside FROM measurement_day_totals "
            "WHERE name = ? AND " +
            where.sql);
        q->Bind(1, name);
        where.Bind(*q, 2);
        queries.push_back(std::move(q));
        if (span.hasHead) fromRuns(span.head);
        if (span.hasTail) fromRuns(span.tail);
    } else {
        fromRuns(filter);
    }
    struct Days {
        SpecLimits limits;
        int64_t n = 0, inside = 0;
        double sum = 0, squares = 0, pooled = 0;
        int64_t freedom = 0, groups = 0;
    };
    std::map<std::string, Days> stations;
    for (const auto &query : queries) {
        records::SqlQuery *q = query.get();
        while (q->Step()) {
            auto found = stations.find(q->Text(0));
            if (found == stations.end()) {
                found = stations.emplace(q->Text(0), Days{}).first;
                if (const auto low = q->OptReal(4)) found->second.limits.lower = *low;
                if (const auto high = q->OptReal(5)) found->second.limits.upper = *high;
            }
            Days &d = found->second;
            const int64_t n = q->Int(1);
            const double sum = q->Real(2), squares = q->Real(3);
            d.n += n;
            d.inside += q->Int(6);
            d.sum += sum;
            d.squares += squares;
            if (n >= 2) {
                d.pooled += std::max(0.0, squares - sum * sum / double(n));
                d.freedom += n - 1;
                ++d.groups;
            }
        }
    }
    std::vector<std::string> inOrder;
    for (const auto &[station, d] : stations) {
        if (d.groups < options.minimumSubgroups) {
            inOrder.push_back(station);
            continue;
        }
        CapabilitySums sums;
        sums.n = d.n;
        sums.inside = d.inside;
        sums.mean = d.sum / double(d.n);
        sums.squares = std::max(0.0, d.squares - d.sum * d.sum / double(d.n));
        sums.pooledSquares = d.pooled;
        sums.pooledFreedom = d.freedom;
        sums.pooledGroups = d.groups;
        sums.rangeSum = NAN;
        rows->push_back({station, name, -1, -1, d.limits, judge_capability(sums, d.limits, options)});
    }
    for (const std::string &station : inOrder) {
        records::RunFilter one = filter;
        one.station = station;
        add_measurement_values(db, one, name, options, rows);
    }
}

}  // namespace

int64_t day_number(const std::string &t) {
    if (t.size() < 10) return 0;
    return std::atoll(t.substr(0, 4).c_str()) * 10000 + std::atoll(t.substr(5, 2).c_str()) * 100 +
           std::atoll(t.substr(8, 2).c_str());
}

const std::vector<std::string> &capability_measurements() {
    static const std::vector<std::string> names = {"coverage.seconds"};
    return names;
}

std::vector<CharacteristicCapability> capability_report(records::SqlSource &db,
                                                        const records::RunFilter &filter,
                                                        const CapabilityOptions &options) {
    std::vector<CharacteristicCapability> rows;
    const SpecLimits range{double(RANGE_CHECK_MIN), double(RANGE_CHECK_MAX)};
    std::map<std::string, StationNodes> stations;
    const DaySpan span = day_span(filter);
    if (span.usable) {
        // Whole days from their totals; the stations with too few days from
        // their frames, for the moving range.
        std::vector<std::string> tooFewDays;
        add_nodes_from_days(db, span, filter, options, &rows, &tooFewDays);
        for (const std::string &station : tooFewDays) {
            records::RunFilter one = filter;
            one.station = station;
            add_nodes(db, one, &stations);
        }
    } else {
        add_nodes(db, filter, &stations);
    }
    for (const auto &[station, nodes] : stations)
        for (size_t i = 0; i < nodes.nodes.size(); ++i) {
            const int x = int(i / size_t(nodes.yLines)), y = int(i % size_t(nodes.yLines));
            rows.push_back({station, node_name(x, y), x, y, range, nodes.nodes[i].Result(options)});
        }
    for (const std::string &name : capability_measurements()) add_measurement(db, filter, name, options, &rows);
    std::stable_sort(rows.begin(), rows.end(), [](const CharacteristicCapability &a, const CharacteristicCapability &b) {
        const auto &ca = a.capability.cpk, &cb = b.capability.cpk;
        if (ca.has_value() != cb.has_value()) return ca.has_value();
        if (ca && *ca != *cb) return *ca < *cb;
        return false;
    });
    return rows;
}

}  // namespace quillfen::analysis
