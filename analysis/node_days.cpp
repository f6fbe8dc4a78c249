/*
 * Gathers one node's raw values into a count, sum and sum of squares per day, reading run frames
 * and stored day totals into one collector keyed by day. Both sources add to the same entries, so
 * a day reached twice still yields one subgroup. The first matrix seen fixes the size against
 * which later rows are accepted, which makes the reading order matter. The result's day lists stay
 * empty until the collector is finished as the last step.
 */
#include "analysis/node_days.h"

#include "analysis/day_span.h"
#include "analysis/drift_store.h"
#include "records/frame_codec.h"

#include <cstring>
#include <map>
#include <stdexcept>

namespace quillfen::analysis {

namespace {

// The days as exact integer sums until the end, where the chart takes them.
struct DaySum {
    // A squared 16-bit reading is at most 2^30, so sumSq has room for about 2^33 readings before
    // int64 overflows.
    int64_t runs = 0, sum = 0, sumSq = 0;
};

// Writes through a pointer into the caller's result, which must outlive it and have x and y set
// before the first Matrix call, since that call checks them.
class DayCollector {
public:
    DayCollector(NodeDays *result) : result_(result) {}

    // False for values of another matrix size than the first seen.
    bool Matrix(int xLines, int yLines) {
        // Zero lines means no matrix has been taken yet. The bounds check is needed just once,
        // because later matrices pass only when equal to this one.
        if (result_->xLines == 0) {
            result_->xLines = xLines;
            result_->yLines = yLines;
            if (result_->x >= xLines || result_->y >= yLines)
                throw std::runtime_error(
                    "node " + node_name(result_->x, result_->y) + " is not on the station's " +
                    std::to_string(xLines) + " x " + std::to_string(yLines) + " matrix (Tx 0.." +
                    std::to_string(yLines - 1) + ", Rx 0.." + std::to_string(xLines - 1) + ")");
        }
        return xLines == result_->xLines && yLines == result_->yLines;
    }
    // Meaningful only after Matrix returned true. With 32 Y lines, node x=3, y=5 gives 3 * 32 + 5
    // = 101.
    size_t Index() const {
        return size_t(result_->x) * size_t(result_->yLines) + size_t(result_->y);
    }
    DaySum &Day(const std::string &day) { return days_[day]; }

    // The map iterates in text order, which for YYYY-MM-DD is date order, so days and sums come
    // out ascending and parallel. A second call would append every day again.
    void Finish() {
        for (const auto &[day, d] : days_) {
            if (d.runs == 0)
                continue;
            result_->days.push_back(day);
            result_->sums.push_back({d.runs, double(d.sum), double(d.sumSq)});
        }
    }

private:
    NodeDays *result_;
    std::map<std::string, DaySum> days_;
};

void add_frames(records::SqlSource &db, const records::RunFilter &filter, DayCollector *days) {
    const records::SqlCondition where = records::run_condition(filter, "r");
    // In time order, so that the earliest frame sets the matrix.
    auto q = db.Query(
        "SELECT r.started_at, f.x_lines, f.y_lines, f.data FROM runs r CROSS JOIN frames f "
        "WHERE f.run_id = r.id AND f.kind = 'raw' AND " +
        where.sql + " ORDER BY r.started_at, r.id");
    records::bind_params(*q, where.params);
    std::vector<int16_t> values;
    while (q->Step()) {
        const int xLines = int(q->Int(1)), yLines = int(q->Int(2));
        // The size test comes first, so a frame of another size is never decoded and Index stays
        // within values.
        if (!days->Matrix(xLines, yLines) ||
            !records::decode_frame(q->BlobData(3), q->BlobSize(3), size_t(xLines) * size_t(yLines),
                                   &values))
            continue;
        const int64_t v = values[days->Index()];
        // The leading ten characters of the start time form the same key as the totals' day
        // column.
        DaySum &d = days->Day(q->Text(0).substr(0, 10));
        ++d.runs;
        d.sum += v;
        d.sumSq += v * v;
    }
}

// The node's entry of a day's sums blob (little-endian int64 per node).
int64_t node_entry(const records::SqlQuery &q, int column, size_t index, size_t nodes) {
    // The exact size keeps the copy below inside the blob for any index under nodes: index 101
    // reads bytes 808 to 815.
    if (q.BlobSize(column) != nodes * sizeof(int64_t))
        throw std::runtime_error("node totals of the wrong size");
    int64_t value = 0;
    std::memcpy(&value, static_cast<const char *>(q.BlobData(column)) + index * sizeof(int64_t),
                sizeof value);
    return value;
}

void add_totals(records::SqlSource &db, const DaySpan &span, const std::string &station,
                DayCollector *days) {
    std::string sql =
        "SELECT day, x_lines, y_lines, runs, raw_sum, raw_sum_sq FROM node_raw_totals WHERE "
        "station = ?";
    std::vector<std::string> params{station};
    if (!span.fromDay.empty()) {
        sql += " AND day >= ?";
        params.push_back(span.fromDay);
    }
    if (!span.toDay.empty()) {
        // The end day is excluded, leaving it to the tail's frames instead of counting it twice.
        // Parameters are pushed in the order of their placeholders.
        sql += " AND day < ?";
        params.push_back(span.toDay);
    }
    auto q = db.Query(sql + " ORDER BY day, x_lines, y_lines");
    records::bind_params(*q, params);
    while (q->Step()) {
        const int xLines = int(q->Int(1)), yLines = int(q->Int(2));
        // A row without runs is dropped before Matrix sees it, so it cannot fix the matrix size.
        if (q->Int(3) == 0 || !days->Matrix(xLines, yLines))
            continue;
        const size_t nodes = size_t(xLines) * size_t(yLines);
        DaySum &d = days->Day(q->Text(0));
        d.runs += q->Int(3);
        d.sum += node_entry(*q, 4, days->Index(), nodes);
        d.sumSq += node_entry(*q, 5, days->Index(), nodes);
    }
}

}  // namespace

NodeDays node_days(records::SqlSource &db, const records::RunFilter &filter, int x, int y) {
    NodeDays result;
    result.station = filter.station;
    result.x = x;
    result.y = y;
    DayCollector days(&result);
    const DaySpan span = day_span(filter);
    if (!span.usable) {
        add_frames(db, filter, &days);
    } else {
        // Earliest first: the partial day before the whole ones sets the matrix.
        if (span.hasHead)
            add_frames(db, span.head, &days);
        add_totals(db, span, filter.station, &days);
        if (span.hasTail)
            add_frames(db, span.tail, &days);
    }
    // With nothing selected this adds no days and the matrix stays 0 x 0; the node's position is
    // then never checked.
    days.Finish();
    return result;
}

}  // namespace quillfen::analysis
