#include "records/node_totals.h"

#include <cstring>

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "node totals are stored as little-endian integers in host order");

namespace quillfen::records {
namespace {

template <typename T>
void read_blob(const Statement &row, int column, std::vector<T> *out) {
    const size_t size = row.BlobSize(column);
    if (size != out->size() * sizeof(T))
        throw SqliteError(11 /* SQLITE_CORRUPT */, "node totals of the wrong size");
    if (size != 0)
        std::memcpy(out->data(), row.BlobData(column), size);
}

}  // namespace

NodeTotals::NodeTotals(int x, int y)
    : xLines(x), yLines(y), rawSum(Nodes()), rawSumSq(Nodes()), failures(Nodes()) {}

void NodeTotals::AddRaw(const std::vector<int16_t> &values) {
    ++rawRuns;
    for (size_t i = 0; i < values.size() && i < rawSum.size(); ++i) {
        const int64_t v = values[i];
        rawSum[i] += v;
        rawSumSq[i] += v * v;
    }
}

void NodeTotals::Add(const NodeTotals &other) {
    rawRuns += other.rawRuns;
    checkedRuns += other.checkedRuns;
    for (size_t i = 0; i < Nodes() && i < other.Nodes(); ++i) {
        rawSum[i] += other.rawSum[i];
        rawSumSq[i] += other.rawSumSq[i];
        failures[i] += other.failures[i];
    }
}

void add_day_totals(Database &db, const std::string &day, const std::string &station,
                    const NodeTotals &delta) {
    NodeTotals total(delta.xLines, delta.yLines);
    Statement select = db.Prepare(
        "SELECT raw_runs, raw_sum, raw_sum_sq, checked_runs, failures FROM node_totals "
        "WHERE day = ? AND station = ? AND x_lines = ? AND y_lines = ?");
    select.Bind(1, day).Bind(2, station).Bind(3, delta.xLines).Bind(4, delta.yLines);
    if (select.Step()) {
        total.rawRuns = select.Int(0);
        read_blob(select, 1, &total.rawSum);
        read_blob(select, 2, &total.rawSumSq);
        total.checkedRuns = select.Int(3);
        read_blob(select, 4, &total.failures);
    }
    total.Add(delta);
    const size_t n = total.Nodes();
    db.Prepare(
          "INSERT OR REPLACE INTO node_totals (day, station, x_lines, y_lines, raw_runs, "
          "raw_sum, raw_sum_sq, checked_runs, failures) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)")
        .Bind(1, day)
        .Bind(2, station)
        .Bind(3, total.xLines)
        .Bind(4, total.yLines)
        .Bind(5, total.rawRuns)
        .BindBlob(6, total.rawSum.data(), n * sizeof(int64_t))
        .BindBlob(7, total.rawSumSq.data(), n * sizeof(int64_t))
        .Bind(8, total.checkedRuns)
        .BindBlob(9, total.failures.data(), n * sizeof(int32_t))
        .Run();
}

}  // namespace quillfen::records
