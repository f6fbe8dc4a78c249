/*
 * Stores a run's progress as rows, using statements cached on the caller's connection. The run's
 * row is inserted first with verdict 'incomplete'; later calls find it by run id, and the closing
 * update sets the verdict and works out the attempt number. Tests and frames replace an earlier
 * record with the same key, while report texts are only appended. Nothing here begins or commits a
 * transaction, so the caller decides which writes stand or fall together. Optional columns rely on
 * cached statements arriving with cleared bindings: a placeholder that is not bound is stored as
 * NULL.
 */
#include "records/run_writer.h"

#include "records/frame_codec.h"
#include "records/run_day_totals.h"
#include "records/verdict_sql.h"

#include <cstdio>
#include <random>

namespace quillfen::records {

// These names are stored in report_texts.kind, so changing one makes rows already written read
// back as advice.
const char *text_kind_name(TextKind kind) {
    switch (kind) {
    case TextKind::Header: return "header";
    case TextKind::Heading: return "heading";
    case TextKind::Pass: return "pass";
    case TextKind::Fail: return "fail";
    case TextKind::Advice: return "advice";
    case TextKind::Verdict: return "verdict";
    case TextKind::Notice: return "notice";
    }
    // Reached only by a value outside the enumerators; the switch has no default, so compilers can
    // warn when a new kind lacks a case.
    return "advice";
}

TextKind text_kind_from_name(const std::string &name) {
    // Searches by the forward mapping, so the two directions cannot disagree. A new kind must be
    // added to this list too, or its own name would read back as Advice.
    for (TextKind kind : {TextKind::Header, TextKind::Heading, TextKind::Pass, TextKind::Fail,
                          TextKind::Advice, TextKind::Verdict, TextKind::Notice})
        if (name == text_kind_name(kind))
            return kind;
    return TextKind::Advice;
}

void write_run_start(Database &db, const RunStart &run) {
    Statement &insert = db.Cached(
        "INSERT INTO runs (id, station, host, software_version, started_at, verdict, label, "
        "connected, usb_path, bridge_serial, family, variant, version, build, matrix_x, "
        "matrix_y, info_checksum) VALUES (?, ?, ?, ?, ?, 'incomplete', ?, ?, ?, ?, ?, ?, ?, ?, "
        "?, ?, ?)");
    const BoardIdentity &b = run.board;
    insert.Bind(1, run.id).Bind(2, run.station.name).Bind(3, run.station.host);
    insert.Bind(4, run.station.softwareVersion).Bind(5, run.startedAt);
    if (run.label.empty())
        insert.BindNull(6);
    else
        insert.Bind(6, run.label);
    insert.Bind(7, int(b.connected));
    // Without a board, placeholders 8 to 16 stay unbound and become NULL, which keeps "no board"
    // distinct from a board whose numbers are 0.
    if (b.connected) {
        insert.Bind(8, b.usbPath);
        if (!b.serial.empty())
            insert.Bind(9, b.serial);
        insert.Bind(10, int(b.family)).Bind(11, int(b.variant)).Bind(12, int(b.version));
        insert.Bind(13, int(b.build)).Bind(14, int(b.matrixX)).Bind(15, int(b.matrixY));
        insert.Bind(16, int64_t(b.infoChecksum));
    }
    insert.Run();
    count_run_start(db, run.station.name, run.startedAt);
}

// Overwrites all the board columns at once: if the board is not connected, details stored at the
// start become NULL rather than lingering. A run id with no row updates nothing and raises no
// error.
void write_board(Database &db, const std::string &runId, const BoardIdentity &b) {
    Statement &update = db.Cached(
        "UPDATE runs SET connected = ?, usb_path = ?, bridge_serial = ?, family = ?, variant = ?, "
        "version = ?, build = ?, matrix_x = ?, matrix_y = ?, info_checksum = ? WHERE id = ?");
    update.Bind(1, int(b.connected));
    if (b.connected) {
        update.Bind(2, b.usbPath);
        if (!b.serial.empty())
            update.Bind(3, b.serial);
        update.Bind(4, int(b.family)).Bind(5, int(b.variant)).Bind(6, int(b.version));
        update.Bind(7, int(b.build)).Bind(8, int(b.matrixX)).Bind(9, int(b.matrixY));
        update.Bind(10, int64_t(b.infoChecksum));
    }
    update.Bind(11, runId);
    update.Run();
}

void write_test(Database &db, const std::string &runId, const TestRecord &test) {
    std::string advice;
    for (const std::string &line : test.advice) {
        std::string trimmed = line;
        // Strips any mix of trailing line ends, so "a\r\n" and "b\n" are stored as "a\nb", with no
        // newline after the last line.
        while (!trimmed.empty() && (trimmed.back() == '\n' || trimmed.back() == '\r'))
            trimmed.pop_back();
        advice += (advice.empty() ? "" : "\n") + trimmed;
    }
    // A test reported twice (it should not be) keeps its latest record.
    db.Cached("DELETE FROM measurements WHERE run_id = ? AND test = ?")
        .Bind(1, runId)
        .Bind(2, test.number)
        .Run();
    Statement &replace = db.Cached(
        "INSERT OR REPLACE INTO tests (run_id, number, outcome, result_code, advice, "
        "duration_us, range_flags, mismatch, context) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)");
    replace.Bind(1, runId).Bind(2, test.number).Bind(3, outcome_name(test.outcome));
    replace.Bind(4, test.resultCode).Bind(5, advice).Bind(6, int64_t(test.duration.count()));
    replace.Bind(7, test.rangeFlags).Bind(8, int(test.mismatch));
    if (test.context.empty())
        replace.BindNull(9);
    else
        replace.Bind(9, test.context);
    replace.Run();
    // A plain INSERT is enough because this test's old rows were deleted above. Without that
    // delete, a repeated test would clash on (run_id, test, seq), or keep surplus rows if it now
    // had fewer measurements.
    Statement &insert = db.Cached(
        "INSERT INTO measurements (run_id, test, seq, name, value, unit, low, high) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?)");
    int seq = 0;
    for (const Measurement &m : test.measurements) {
        insert.Bind(1, runId).Bind(2, test.number).Bind(3, seq++).Bind(4, m.name);
        insert.Bind(5, m.value).Bind(6, m.unit).Bind(7, m.low).Bind(8, m.high);
        insert.Run();
    }
}

// The key is (run_id, kind), so a second frame of the same kind replaces the first even when it
// comes from another test.
void write_frame(Database &db, const std::string &runId, const FrameRecord &frame) {
    const std::string data = encode_frame(frame.values);
    db.Cached(
          "INSERT OR REPLACE INTO frames (run_id, kind, test, x_lines, y_lines, data) "
          "VALUES (?, ?, ?, ?, ?, ?)")
        .Bind(1, runId)
        .Bind(2, frame.kind)
        .Bind(3, frame.test)
        .Bind(4, frame.xLines)
        .Bind(5, frame.yLines)
        .BindBlob(6, data.data(), data.size())
        .Run();
}

// Numbers the segments consecutively: firstSeq 5 with three segments uses 5, 6 and 7, so the
// caller's next batch must start at 8. Reusing a number breaks the primary key and throws.
void write_report(Database &db, const std::string &runId, int firstSeq,
                  const std::vector<ReportSegment> &segments) {
    Statement &insert = db.Cached(
        "INSERT INTO report_texts (run_id, seq, test, kind, text) VALUES (?, ?, ?, ?, ?)");
    int seq = firstSeq;
    for (const ReportSegment &s : segments) {
        insert.Bind(1, runId).Bind(2, seq++).Bind(3, s.test).Bind(4, text_kind_name(s.kind));
        insert.Bind(5, s.text).Run();
    }
}

// Only earlier runs that already have an attempt are counted, so a label with earlier attempts 1,
// NULL and 2 gives this run 3. The comparison of start times is strict, which also keeps the run
// from counting itself. The numbered placeholders let the verdict be bound once though the SQL
// uses it twice.
void write_run_end(Database &db, const std::string &runId, const std::string &finishedAt,
                   const char *verdict, int endTest) {
    // The attempt counts the board's earlier runs that judged it, by the
    // label index; a run that judged nothing (an access error, a stop) gets none.
    static const std::string sql =
        "UPDATE runs SET finished_at = ?1, verdict = ?2, end_test = ?3, attempt = CASE "
        "WHEN ?2 NOT IN " +
        judged_verdicts_sql() +
        " THEN NULL "
        "WHEN label IS NULL THEN 1 "
        "ELSE 1 + (SELECT COUNT(*) FROM runs e WHERE e.label = runs.label "
        "AND e.started_at < runs.started_at AND e.attempt IS NOT NULL) END WHERE id = ?4";
    db.Cached(sql).Bind(1, finishedAt).Bind(2, verdict).Bind(3, endTest).Bind(4, runId).Run();
    count_run_end(db, runId);
}

std::string new_run_id() {
    // Straight from the system's random source each time: a generator seeded
    // once would repeat its ids in a forked process.
    std::random_device random;
    // The device yields 32 bits a call, so two draws fill each half.
    auto next64 = [&random] { return (uint64_t(random()) << 32) | random(); };
    uint64_t hi = next64(), lo = next64();
    // Bits 12 to 15 of hi become the first digit of the third group: low bits 0xabcd turn into
    // 0x4bcd.
    hi = (hi & ~0xf000ull) | 0x4000ull;                  // version 4
    // Forces the top two bits to 10, so the fourth group starts with 8, 9, a or b; a top byte of
    // 0xf1 becomes 0xb1.
    lo = (lo & ~(0xc0ull << 56)) | (0x80ull << 56);      // RFC 4122 variant
    // The text takes 32 digits, 4 hyphens and the terminator, 37 bytes in all.
    char text[40];
    std::snprintf(text, sizeof text, "%08x-%04x-%04x-%04x-%012llx", unsigned(hi >> 32),
                  unsigned((hi >> 16) & 0xffff), unsigned(hi & 0xffff), unsigned(lo >> 48),
                  (unsigned long long)(lo & 0xffffffffffffull));
    return text;
}

}  // namespace quillfen::records
