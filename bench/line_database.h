// The line benchmark's database: runs from 20 stations, each with its
// tests, measurements, raw, range-flags and coverage frames and a short
// report, spread over the year 2024; labelled boards with retests (on another
// station than their first run, so that the line's count of attempts and the
// station's differ for each); one run in eight fails. Runs in a PostgreSQL 15
// server of its own (the test helper's: a Unix socket only) whose cluster is
// kept in the build folder and reused while it holds every run of this
// schema. Generated with COPY; the day totals as the upload keeps them.
// Shared by the line's and the dashboard's benchmarks.
#pragma once

#include "bench/bench_days.h"
#include "line/line_store.h"
#include "records/frame_codec.h"
#include "records/node_totals.h"
#include "records/run_day_totals.h"
#include "records/queries.h"
#include "records/schema.h"
#include "records/store.h"
#include "tests/support/pg_server.h"
#include "tests/support/synthetic_run.h"

#include <libpq-fe.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <map>

namespace quillfen::records::bench {

namespace fs = std::filesystem;
// Builds the benchmark database and hands out one open connection per size. line_database starts
// the server in a folder for that size and calls generate unless the stored counts fit. generate
// prepares a small set of template runs, then writes each run as a new id pointing at a template,
// with CopyRow forming the text and Copy streaming it. The tables are filled strictly one after
// another, since a connection carries one COPY at a time; the totals and the VACUUM follow once
// the last has ended.
constexpr int STATIONS = 20;
constexpr int TEMPLATES = 64;  // distinct raw frames per kind of run

// COPY's text format: tab between fields, \N for NULL, escapes for the rest.
struct CopyRow {
    std::string text;
    CopyRow &Null() { return Field("\\N", false); }
    // The separator is judged by the text already there: none at the start or after End's newline,
    // a tab otherwise. So a row's first field must not be empty; the callers begin with the run
    // id. A newline inside a value is escaped and cannot be mistaken for a row's end.
    CopyRow &Field(const std::string &value, bool escape = true) {
        if (!text.empty() && text.back() != '\n')
            text += '\t';
        // For text already in COPY's form: escaping \N would store a backslash and an N instead of
        // NULL.
        if (!escape) {
            text += value;
            return *this;
        }
        for (char c : value) {
            switch (c) {
            case '\\': text += "\\\\"; break;
            case '\t': text += "\\t"; break;
            case '\n': text += "\\n"; break;
            case '\r': text += "\\r"; break;
            default: text += c;
            }
        }
        return *this;
    }
    CopyRow &Int(int64_t value) { return Field(std::to_string(value), false); }
    CopyRow &Real(double value) {
        char t[32];
        // Seventeen significant digits bring a double back exactly.
        std::snprintf(t, sizeof t, "%.17g", value);
        return Field(t, false);
    }
    CopyRow &OptReal(const std::optional<double> &value) { return value ? Real(*value) : Null(); }
    CopyRow &End() {
        text += '\n';
        return *this;
    }
};

// Bytes as a bytea in hex, its backslash already doubled for COPY: 0A FF becomes \\x0aff, which
// COPY reads as \xaff with its leading zero kept, that is \x0aff. Pass it to Field without
// escaping, or the backslashes double again.
inline std::string hex_bytes(const std::string &bytes) {
    static const char *digits = "0123456789abcdef";
    std::string out = "\\\\x";
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// One COPY into one table. From the constructor until End the connection accepts no other command,
// so End must be called before the next Copy or Exec. The caller owns the buffer and appends whole
// rows to it; Put empties it.
class Copy {
public:
    Copy(line::PgConnection &db, const std::string &table, const std::string &columns) : db_(db) {
        PGresult *r = PQexec(db.handle(), ("COPY " + table + " (" + columns + ") FROM STDIN").c_str());
        if (PQresultStatus(r) != PGRES_COPY_IN)
            throw std::runtime_error(PQerrorMessage(db.handle()));
        PQclear(r);
    }
    // Called after every run but sends only from 1 MiB (1,048,576 bytes) on, so that small rows do
    // not each cost a call to libpq; force sends whatever is there.
    void Put(std::string &buffer, bool force = false) {
        if (!force && buffer.size() < (1 << 20))
            return;
        if (PQputCopyData(db_.handle(), buffer.data(), int(buffer.size())) != 1)
            throw std::runtime_error(PQerrorMessage(db_.handle()));
        buffer.clear();
    }
    void End(std::string &buffer) {
        Put(buffer, true);
        // A null message ends the COPY normally; a text here would make the server abandon it.
        // Rows the server refuses show up in the result that follows, not in Put.
        PQputCopyEnd(db_.handle(), nullptr);
        PGresult *r = PQgetResult(db_.handle());
        const bool ok = PQresultStatus(r) == PGRES_COMMAND_OK;
        PQclear(r);
        // libpq takes the next command only after PQgetResult has returned null, so the results
        // are drained before a failure is thrown.
        while ((r = PQgetResult(db_.handle())) != nullptr)
            PQclear(r);
        if (!ok)
            throw std::runtime_error(PQerrorMessage(db_.handle()));
    }

private:
    line::PgConnection &db_;
};

// A run's content, made and encoded once and shared by the many runs that point at it. frameHex
// has the order of run.frames, so one index serves both.
struct Template {
    testing::SyntheticRun run;
    std::vector<std::string> frameHex;  // run.frames encoded
    NodeTotals totals;
};

inline void generate(line::PgConnection &db, int lineRuns) {
    std::fprintf(stderr, "generating %d runs from %d stations in the line database...\n", lineRuns,
                 STATIONS);
    const auto began = std::chrono::steady_clock::now();
    // PostgreSQL refuses to truncate a table that another references unless both are named in the
    // same command. Emptying them first also clears a set of the wrong size.
    db.Exec("TRUNCATE runs, tests, measurements, frames, report_texts, node_raw_totals, "
            "node_failure_totals, station_attempts, run_day_totals");
    // Kinds of run: pass, or a finding at test 2..7.
    std::vector<std::vector<Template>> templates(8);
    for (int kind = 0; kind < 8; ++kind)
        for (int t = 0; t < TEMPLATES; ++t) {
            Template tp;
            // The seed differs for each template: kind 3 with t 5 gives 3 * 64 + 5 = 197.
            tp.run = testing::make_run(unsigned(kind * TEMPLATES + t), kind < 2 ? 0 : kind);
            for (const FrameRecord &f : tp.run.frames)
                tp.frameHex.push_back(hex_bytes(encode_frame(f.values)));
            tp.totals = run_node_totals(tp.run.frames);
            templates[size_t(kind)].push_back(std::move(tp));
        }

    // The fixed seed repeats the same choice of kinds and templates at each generation; the run
    // ids are made anew.
    std::mt19937 random(1);
    std::map<std::string, int> attempts;                            // by label, on the line
    std::map<std::pair<std::string, std::string>, int> atStation;  // by station and label
    // Keyed by day and then station, unlike atStation, which has the station first.
    std::map<std::pair<std::string, std::string>, NodeTotals> totals;
    std::string runs, tests, measurements, frames, reports, stationAttempts;
    Copy copyRuns(db, "runs", "id, station, host, software_version, started_at, finished_at, "
                              "verdict, end_test, label, connected, usb_path, bridge_serial, family, "
                              "variant, version, build, matrix_x, matrix_y, info_checksum, attempt");
    // One COPY at a time per connection: the runs first, then each child table.
    struct Made {
        std::string id;
        // Points into templates, which must not grow or move once the runs are being made.
        const Template *tp;
    };
    // Remembers each run's id and template for the child tables, which can only be written after
    // the runs' COPY has ended.
    std::vector<Made> made;
    made.reserve(lineRuns);
    for (int i = 0; i < lineRuns; ++i) {
        const int kind = random() % 8 == 0 ? 2 + int(random() % 6) : 0;
        const Template &tp = templates[size_t(kind)][size_t(random() % TEMPLATES)];
        const std::string id = new_run_id();
        // Runs are spread evenly over the 366 days, so i is also time order, which the attempt
        // counts rely on. Of 20,000 runs, number 10,001 gets day 183 and second 1581, 00:26:21 on
        // 2 July. The seconds need 64 bits: the product passes 6 * 10^12 at 200,000 runs.
        const int day = int(int64_t(i) * 366 / lineRuns);
        const int second = int((int64_t(i) * 86400 * 366 / lineRuns) % 86400);
        char at[64];
        std::snprintf(at, sizeof at, "%sT%02d:%02d:%02d.000000Z", day_of_year(day).c_str(),
                      second / 3600, second / 60 % 60, second % 60);
        const std::string station = "line-" + std::to_string(1 + i % STATIONS);
        std::string label;
        // Run 9 takes B4, the label of run 4, and is its second attempt. Run 45 takes B40, but run
        // 40 has no label, so it is that board's first.
        if (i % 10 != 0)
            label = "B" + std::to_string(i % 9 == 0 ? i - 5 : i);  // 1 in 9: a retest
        const int attempt = label.empty() ? 1 : ++attempts[label];
        // Only runs whose two counts differ get a row: run 9 is attempt 2 on the line but 1 on
        // line-10, as run 4 was on line-5.
        if (!label.empty())
            if (const int own = ++atStation[{station, label}]; own != attempt)
                stationAttempts += CopyRow().Field(id).Int(own).End().text;
        const BoardIdentity &b = tp.run.board;
        CopyRow row;
        row.Field(id).Field(station).Field(station).Field("1.1.0").Field(at).Field(at);
        row.Field(verdict_name(tp.run.verdict)).Int(tp.run.endedAt);
        // No label is stored as NULL, not as an empty text.
        label.empty() ? row.Null() : row.Field(label);
        row.Int(1).Field(b.usbPath).Field(b.serial).Int(b.family).Int(b.variant).Int(b.version);
        row.Int(b.build).Int(b.matrixX).Int(b.matrixY).Int(b.infoChecksum).Int(attempt).End();
        runs += row.text;
        copyRuns.Put(runs);
        made.push_back({id, &tp});
        NodeTotals &dayTotals =
            totals.try_emplace({day_of_year(day), station}, MATRIX_X_LINES, MATRIX_Y_LINES)
                .first->second;
        dayTotals.Add(tp.totals);
    }
    copyRuns.End(runs);
    // These rows were gathered in memory while the runs' COPY held the connection.
    Copy copyStationAttempts(db, "station_attempts", "run_id, attempt");
    copyStationAttempts.End(stationAttempts);

    Copy copyTests(db, "tests", "run_id, number, outcome, result_code, advice, duration_us");
    for (const Made &m : made) {
        for (const TestRecord &t : m.tp->run.tests) {
            std::string advice;
            // Each line loses its last two characters and a newline joins the lines: "a\r\n" and
            // "b\r\n" become "a\nb", with none at the end.
            for (const std::string &line : t.advice)
                advice += (advice.empty() ? "" : "\n") + line.substr(0, line.size() - 2);
            tests += CopyRow()
                         .Field(m.id)
                         .Int(t.number)
                         .Field(outcome_name(t.outcome))
                         .Int(t.resultCode)
                         .Field(advice)
                         .Int(t.duration.count())
                         .End()
                         .text;
        }
        copyTests.Put(tests);
    }
    copyTests.End(tests);

    Copy copyMeasurements(db, "measurements", "run_id, test, seq, name, value, unit, low, high");
    for (const Made &m : made) {
        for (const TestRecord &t : m.tp->run.tests) {
            // The sequence starts again at 0 for each test of a run.
            int seq = 0;
            for (const Measurement &x : t.measurements)
                measurements += CopyRow()
                                    .Field(m.id)
                                    .Int(t.number)
                                    .Int(seq++)
                                    .Field(x.name)
                                    .Real(x.value)
                                    .Field(x.unit)
                                    .OptReal(x.low)
                                    .OptReal(x.high)
                                    .End()
                                    .text;
        }
        copyMeasurements.Put(measurements);
    }
    copyMeasurements.End(measurements);

    Copy copyFrames(db, "frames", "run_id, kind, test, x_lines, y_lines, data");
    for (const Made &m : made) {
        for (size_t f = 0; f < m.tp->run.frames.size(); ++f) {
            const FrameRecord &frame = m.tp->run.frames[f];
            frames += CopyRow()
                          .Field(m.id)
                          .Field(frame.kind)
                          .Int(frame.test)
                          .Int(frame.xLines)
                          .Int(frame.yLines)
                          .Field(m.tp->frameHex[f], false)
                          .End()
                          .text;
        }
        copyFrames.Put(frames);
    }
    copyFrames.End(frames);

    Copy copyReports(db, "report_texts", "run_id, seq, test, kind, text");
    for (const Made &m : made) {
        reports += CopyRow().Field(m.id).Int(0).Int(0).Field("header")
                       .Field("[此次样品测试时间是: ...]\r\n\r\n").End().text;
        reports += CopyRow().Field(m.id).Int(1).Int(m.tp->run.endedAt).Field("verdict")
                       .Field(m.tp->run.verdict == RunVerdict::Pass ? "此块板子是好的，可以出货！\r\n"
                                                                    : "失败\r\n")
                       .End().text;
        copyReports.Put(reports);
    }
    copyReports.End(reports);

    {
        // The block ends the transaction before the VACUUM below, which PostgreSQL does not allow
        // inside one.
        line::PgTransaction transaction(db);
        for (const auto &[key, t] : totals)
            add_day_totals(db, key.first, key.second, t);
        // The runs' day totals as the uploads would have kept them (the
        // line's tests hold the two to be the same).
        rebuild_run_day_totals(db);
        transaction.Commit();
    }
    // Fresh planner statistics after the bulk load keep the timings from depending on when
    // autovacuum gets to the tables.
    db.Exec("VACUUM ANALYZE runs, tests, measurements, frames, report_texts, node_raw_totals, "
            "node_failure_totals, station_attempts, run_day_totals");
    std::fprintf(stderr, "generated in %.0f s\n",
                 std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count());
}

struct Line {
    std::unique_ptr<testing::PgServer> server;
    // Declared after the server, so it is destroyed first and the connection closes while the
    // server object still exists.
    std::unique_ptr<line::PgConnection> db;
    std::string url;  // the owner's connection text
};

// The line's database of lineRuns runs, generated once and kept in the
// build folder (line-bench-pg, or line-bench-pg-N for another number).
inline Line &line_database(int lineRuns) {
    // Map entries do not move, so a returned reference stays valid when another size is added.
    // There is no lock: call from one thread at a time.
    static std::map<int, Line> lines;
    auto found = lines.find(lineRuns);
    if (found != lines.end())
        return found->second;
    // The right side is evaluated first, so if it throws, no empty entry is left behind and a
    // later call tries again.
    Line &line = lines[lineRuns] = [lineRuns] {
        Line l;
        if (const std::string missing = testing::PgServer::Missing(); !missing.empty())
            throw std::runtime_error(missing);
        // Each size has its own folder, taken from the current directory: started elsewhere, the
        // benchmarks build another cluster.
        const std::string folder =
            lineRuns == 200000 ? "line-bench-pg" : "line-bench-pg-" + std::to_string(lineRuns);
        l.server = std::make_unique<testing::PgServer>(fs::absolute(folder).string());
        l.server->CreateLine("station", "secret", "line");
        l.url = l.server->Url("station", "secret");
        l.db = line::open_line_for_writing(l.url);
        // A new cluster has 0 runs and is filled here; one with the right count and some station
        // attempts is reused as it is.
        if (l.db->QueryInt("SELECT COUNT(*) FROM runs") != lineRuns ||
            l.db->QueryInt("SELECT COUNT(*) FROM station_attempts") == 0)
            generate(*l.db, lineRuns);
        std::fprintf(stderr, "line database: %lld MB\n",
                     (long long)l.db->QueryInt("SELECT pg_database_size(current_database())") >> 20);
        return l;
    }();
    return line;
}

}  // namespace quillfen::records::bench
