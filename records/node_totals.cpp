/*
 * Keeps running per-node totals and folds them into one stored row per day, station and matrix
 * size. run_node_totals turns one run's frames into a delta; add_day_totals reads the stored row,
 * adds the delta in memory and writes the result back. That read and write are separate
 * statements, so the caller's transaction has to span both. Raw sums and failure counts live in
 * separate tables and are handled independently. The vectors go in and out as plain integer blobs
 * whose length must match the node count.
 */
#include "records/node_totals.h"

#include "records/sqlite_db.h"

#include <cstring>

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "node totals are stored as little-endian integers in host order");

namespace quillfen::records {
namespace {

template <typename T>
void read_blob(const SqlQuery &row, int column, std::vector<T> *out) {
    // The vector must already have its final size, since the blob is only accepted when it fills
    // it exactly: 120 nodes of int64_t need 960 bytes. This check is what keeps the memcpy within
    // bounds.
    const size_t size = row.BlobSize(column);
    if (size != out->size() * sizeof(T))
        throw SqliteError(11 /* SQLITE_CORRUPT */, "node totals of the wrong size");
    // An empty vector's data() may be null, which memcpy must not be given even for zero bytes.
    if (size != 0)
        std::memcpy(out->data(), row.BlobData(column), size);
}

}  // namespace

// Nodes() can size the vectors here because xLines and yLines are declared, and so initialised,
// before them.
NodeTotals::NodeTotals(int x, int y)
    : xLines(x), yLines(y), rawSum(Nodes()), rawSumSq(Nodes()), failures(Nodes()) {}

void NodeTotals::AddRaw(const std::vector<int16_t> &values) {
    ++rawRuns;
    // Stops at the shorter of the two, so surplus values are ignored and missing ones leave their
    // nodes unchanged.
    for (size_t i = 0; i < values.size() && i < rawSum.size(); ++i) {
        // Widened before squaring and summing: a value of -300 adds -300 to the sum and 90000 to
        // the sum of squares.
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

namespace {

bool adds_failures(const NodeTotals &delta) {
    // A checked run without a failed node still has to raise the stored run count, so the failures
    // alone do not decide.
    if (delta.checkedRuns != 0)
        return true;
    for (int32_t f : delta.failures)
        if (f != 0)
            return true;
    return false;
}

}  // namespace

void add_day_totals(SqlSource &db, const std::string &day, const std::string &station,
                    const NodeTotals &delta) {
    const size_t n = delta.Nodes();
    NodeTotals total(delta.xLines, delta.yLines);
    // Both the selects and the inserts put the four key columns at parameters 1 to 4 in this
    // order; a new column must come after them.
    auto bindKey = [&](SqlQuery &s) {
        s.Bind(1, day).Bind(2, station).Bind(3, delta.xLines).Bind(4, delta.yLines);
    };
    const char *key = "WHERE day = ? AND station = ? AND x_lines = ? AND y_lines = ?";
    const char *upsert = " ON CONFLICT (day, station, x_lines, y_lines) DO UPDATE SET ";
    if (delta.rawRuns != 0) {
        std::unique_ptr<SqlQuery> select =
            db.Query(std::string("SELECT runs, raw_sum, raw_sum_sq FROM node_raw_totals ") + key);
        bindKey(*select);
        // With no row yet for this key, total keeps its zeros and the write below creates the row
        // from the delta alone.
        if (select->Step()) {
            total.rawRuns = select->Int(0);
            read_blob(*select, 1, &total.rawSum);
            read_blob(*select, 2, &total.rawSumSq);
        }
        // Steps the select to its end before the same row is written.
        while (select->Step()) {
        }
        // The sum is made here, which is why the upsert assigns the excluded values instead of
        // adding to the stored ones; adding there would count the earlier runs twice.
        total.Add(delta);
        std::unique_ptr<SqlQuery> write = db.Query(
            std::string("INSERT INTO node_raw_totals (day, station, x_lines, y_lines, runs, "
                        "raw_sum, raw_sum_sq) VALUES (?, ?, ?, ?, ?, ?, ?)") + upsert +
            "runs = excluded.runs, raw_sum = excluded.raw_sum, raw_sum_sq = excluded.raw_sum_sq");
        bindKey(*write);
        write->Bind(5, total.rawRuns)
            .BindBlob(6, total.rawSum.data(), n * sizeof(int64_t))
            .BindBlob(7, total.rawSumSq.data(), n * sizeof(int64_t));
        while (write->Step()) {
        }
    }
    if (adds_failures(delta)) {
        std::unique_ptr<SqlQuery> select =
            db.Query(std::string("SELECT runs, failures FROM node_failure_totals ") + key);
        bindKey(*select);
        // Starts as n zeros, which gives read_blob its expected size and serves as the old value
        // when there is no row.
        std::vector<int32_t> failures(n);
        int64_t runs = 0;
        if (select->Step()) {
            runs = select->Int(0);
            read_blob(*select, 1, &failures);
        }
        while (select->Step()) {
        }
        runs += delta.checkedRuns;
        for (size_t i = 0; i < n; ++i)
            failures[i] += delta.failures[i];
        std::unique_ptr<SqlQuery> write = db.Query(
            std::string("INSERT INTO node_failure_totals (day, station, x_lines, y_lines, runs, "
                        "failures) VALUES (?, ?, ?, ?, ?, ?)") + upsert +
            "runs = excluded.runs, failures = excluded.failures");
        bindKey(*write);
        write->Bind(5, runs).BindBlob(6, failures.data(), n * sizeof(int32_t));
        while (write->Step()) {
        }
    }
}

NodeTotals run_node_totals(const std::vector<FrameRecord> &frames) {
    NodeTotals totals;
    bool rawCounted = false, checkCounted = false;
    std::vector<uint8_t> failed;
    for (const FrameRecord &frame : frames) {
        const size_t nodes = size_t(frame.xLines) * size_t(frame.yLines);
        const bool raw = frame.kind == "raw";
        if (nodes == 0 || frame.values.size() != nodes ||
            !(raw || frame.kind == "raw-flags" || frame.kind == "coverage"))
            continue;
        // The first usable frame fixes the dimensions. Nodes is never zero at this point, so this
        // happens once.
        if (totals.Nodes() == 0)
            totals = NodeTotals(frame.xLines, frame.yLines);
        if (totals.xLines != frame.xLines || totals.yLines != frame.yLines)
            continue;
        if (raw) {
            if (!rawCounted)
                totals.AddRaw(frame.values);
            rawCounted = true;
            continue;
        }
        // Only the first call adds elements, as zeros; later frames have the same size, so the
        // marks of earlier ones survive. A node failed by both a flags and a coverage frame thus
        // counts once.
        failed.resize(nodes);
        for (size_t i = 0; i < nodes; ++i) {
            // The two kinds mean opposite things: a nonzero flag is a failure, while in a coverage
            // frame zero is.
            const bool bad = frame.kind == "raw-flags" ? frame.values[i] != 0 : frame.values[i] == 0;
            if (bad && !failed[i]) {
                failed[i] = 1;
                totals.failures[i] += 1;
            }
        }
        // A run with both a flags and a coverage frame is still one checked run.
        if (!checkCounted)
            totals.checkedRuns += 1;
        checkCounted = true;
    }
    return totals;
}

}  // namespace quillfen::records
