// The dashboard's API on a small store: the bounds every request passes, the
// figures each endpoint gives (the records tool's own functions), and text
// from the records escaped on its way out.
#include "analysis/stats.h"
#include "dashboard/access_token.h"
#include "dashboard/answer_cache.h"
#include "dashboard/api.h"
#include "dashboard/json_writer.h"
#include "dashboard/selection.h"
#include "mapview/failure_scale.h"
#include "tests/support/synthetic_run.h"
#include "tests/support/temp_store.h"

#include <gtest/gtest.h>

#include <fstream>

namespace quillfen::dashboard {
namespace {

using records::testing::make_run;
using records::testing::play;
using records::testing::TempStore;

RequestTarget target(const std::string &text) { return parse_target(text); }

TEST(RequestTargetTest, SplitsAndDecodesOrRefusesInOneLine) {
    // Both %20 and + decode to a space, and a name without an equals sign is kept with an empty
    // value.
    const RequestTarget t = target("/api/runs?station=line%201&label=a+b&empty");
    EXPECT_EQ(t.path, "/api/runs");
    EXPECT_EQ(t.params.at("station"), "line 1");
    EXPECT_EQ(t.params.at("label"), "a b");
    EXPECT_EQ(t.params.at("empty"), "");

    // Some targets fail only once decoded: %0a is a proper encoding but yields a newline, and %ff
    // is a byte that never occurs in UTF-8. The last one exceeds the limit whatever its value is,
    // since the path comes on top of MAX_TARGET_LENGTH characters.
    const struct {
        std::string target;
        std::string reason;
    } refused[] = {
        {"api/runs", "no path"},
        {"/api/runs?station=%4", "percent-encoding"},
        {"/api/runs?station=%zz", "percent-encoding"},
        {"/api/runs?label=%0a", "control characters"},
        {"/api/runs?label=%ff", "invalid UTF-8"},
        {"/api/runs?a=1&a=2", "given twice"},
        {"/api/runs?x=" + std::string(MAX_TARGET_LENGTH, 'y'), "longer than"},
    };
    for (const auto &c : refused) {
        try {
            parse_target(c.target);
            ADD_FAILURE() << c.target << " was taken";
        } catch (const BadRequest &error) {
            // Looks for the expected reason in the message, so that a target refused on some other
            // ground does not pass.
            EXPECT_NE(std::string(error.what()).find(c.reason), std::string::npos)
                << c.target << ": " << error.what();
            EXPECT_EQ(std::string(error.what()).find('\n'), std::string::npos);
        }
    }
}

TEST(SelectionTest, BoundsThePeriodAndTheValues) {
    const records::RunFilter f = selection_filter(
        {{"since", "2024-05-01"}, {"until", "2024-05-03"}, {"verdict", "failed"}, {"test", "6"}});
    EXPECT_EQ(f.since, "2024-05-01");
    EXPECT_EQ(f.until, "2024-05-04");  // through the end of the 3rd
    EXPECT_EQ(f.verdict, "failed");
    // The test number arrives as text and is compared as an integer. The whole text has to be a
    // number, as 6x is refused below.
    EXPECT_EQ(f.failedAt, 6);
    // Without a start, the default period up to now: never unbounded.
    EXPECT_FALSE(selection_filter({}).since.empty());

    // 2024-02-30 has the right form but is no day of the calendar, so checking the pattern alone
    // would not do. The station is one character over the limit, the shortest text that must be
    // refused.
    const Params refused[] = {
        {{"since", "2020-01-01"}, {"until", "2024-01-01"}},  // longer than the longest period
        {{"since", "2024-05-03"}, {"until", "2024-05-01"}},  // ends before it starts
        {{"since", "yesterday"}},
        {{"since", "2024-02-30"}},
        {{"verdict", "bad"}},
        {{"test", "8"}},
        {{"test", "6x"}},
        {{"station", std::string(MAX_TEXT_PARAM + 1, 's')}},
    };
    for (const Params &p : refused)
        EXPECT_THROW(selection_filter(p), BadRequest) << p.begin()->first << "=" << p.begin()->second;
    // An unknown name is refused and not ignored, so a mistyped parameter cannot silently give
    // figures for another selection.
    EXPECT_THROW(check_params({{"sort", "x"}}, {"page_size"}, true), BadRequest);
    // Station is not in the list given, yet it passes: the last argument admits the selection's
    // own parameters beside the listed ones.
    EXPECT_NO_THROW(check_params({{"page_size", "5"}, {"station", "x"}}, {"page_size"}, true));
}

TEST(AccessTokenTest, CookieBearerAndTokenFile) {
    EXPECT_EQ(cookie_value("a=1; quillfen_token=abc; b=2", SESSION_COOKIE), "abc");
    // The name must match as a whole; a cookie whose name merely ends in the session cookie's name
    // does not count.
    EXPECT_EQ(cookie_value("xquillfen_token=abc", SESSION_COOKIE), "");
    EXPECT_EQ(bearer_token("Bearer  t0k "), "t0k");
    // Another scheme gives an empty token, the same result as a missing cookie. An empty token
    // must then fail the comparison, as checked below.
    EXPECT_EQ(bearer_token("Basic t0k"), "");
    EXPECT_TRUE(same_token("0123456789abcdef", "0123456789abcdef"));
    // The near misses: the last character differs, the last character is missing, and nothing is
    // given at all. A comparison over the shorter length alone would accept the latter two.
    EXPECT_FALSE(same_token("0123456789abcdeX", "0123456789abcdef"));
    EXPECT_FALSE(same_token("0123456789abcde", "0123456789abcdef"));
    EXPECT_FALSE(same_token("", "0123456789abcdef"));
    const std::string cookie = session_cookie("tok");
    // HttpOnly keeps the cookie out of reach of the page's scripts, and SameSite=Strict keeps the
    // browser from sending it with requests that come from other sites.
    EXPECT_NE(cookie.find("HttpOnly"), std::string::npos);
    EXPECT_NE(cookie.find("SameSite=Strict"), std::string::npos);

    // Used for its temporary folder alone; no records are written in this test.
    TempStore folder;
    const std::string path = folder.folder() + "/token";
    // White space around the token is trimmed before it is judged. The third file is long enough
    // to get past the length check that stops the second, so it is the semicolon that rules it
    // out.
    const struct {
        std::string content;
        bool taken;
    } files[] = {{"  0123456789abcdef-_.~\n", true}, {"short\n", false}, {"0123456789abcdef;x\n", false}};
    for (const auto &f : files) {
        // The stream is a temporary, closed at the end of this statement, so the content is on
        // file before it is read. Opening it again empties the file of the previous case.
        std::ofstream(path) << f.content;
        if (f.taken)
            EXPECT_EQ(read_token_file(path), "0123456789abcdef-_.~");
        else
            EXPECT_THROW(read_token_file(path), std::runtime_error) << f.content;
    }
    // A missing file is an error as well and does not pass for an empty token.
    EXPECT_THROW(read_token_file(folder.folder() + "/none"), std::runtime_error);
}

TEST(JsonWriterTest, EscapesTextAndPlacesCommas) {
    // JSON has no infinity, so 1.0 / 0.0 must come out as null. The angle brackets stay as they
    // are, since JSON does not require them to be escaped; whoever puts the text into a page has
    // to do that.
    JsonWriter json;
    json.BeginObject()
        .Member("label", "<script>\"x\"\n\x01")
        .Key("list")
        .BeginArray()
        .Int(1)
        .Number(0.5)
        .Number(1.0 / 0.0)
        .EndArray()
        .EndObject();
    EXPECT_EQ(json.Text(), R"({"label":"<script>\"x\"\n\u0001","list":[1,0.5,null]})");
}

TEST(AnswerCacheTest, KeepsViewsBrieflyAndNothingFromBeforeAChange) {
    using Clock = AnswerCache::Clock;
    AnswerCache cache;
    const RequestTarget overview = parse_target("/api/overview?since=2024-05-01&station=a");
    // The same parameters in another order must find the same entry, so the key cannot be the
    // address as it was typed.
    const RequestTarget same = parse_target("/api/overview?station=a&since=2024-05-01");
    const RequestTarget other = parse_target("/api/overview?station=b&since=2024-05-01");
    // The overview is kept, while the list of runs and the export are worked out anew for each
    // request.
    EXPECT_TRUE(AnswerCache::Keeps(overview));
    EXPECT_FALSE(AnswerCache::Keeps(parse_target("/api/runs")));
    EXPECT_FALSE(AnswerCache::Keeps(parse_target("/api/export?format=csv")));

    // The time is passed in by the caller, so an entry's age can be tested without waiting.
    const Clock::time_point t0 = Clock::now();
    Answer a;
    a.body = "figures";
    cache.Keep(overview, a, t0, cache.Generation());
    // An ASSERT, because the next line dereferences the result.
    ASSERT_TRUE(cache.Find(same, t0 + std::chrono::milliseconds(100)));
    EXPECT_EQ(cache.Find(same, t0)->body, "figures");
    EXPECT_FALSE(cache.Find(other, t0));
    EXPECT_FALSE(cache.Find(overview, t0 + AnswerCache::MAX_AGE + std::chrono::milliseconds(1)));

    // Asked for before a change, answered after it: not kept.
    const uint64_t before = cache.Generation();
    // Clearing does two things: it drops the entries and moves the generation on, so a number
    // taken earlier no longer counts as current.
    cache.Clear();
    EXPECT_FALSE(cache.Find(overview, t0));
    // The answer carries the generation from before the change. Kept, it would go on showing old
    // figures after the cache had been cleared.
    cache.Keep(overview, a, t0, before);
    EXPECT_FALSE(cache.Find(overview, t0));
    // Refusals are never kept.
    cache.Keep(other, text_answer(503, "the records cannot be read"), t0, cache.Generation());
    EXPECT_FALSE(cache.Find(other, t0));
}

// Two stations; board A fails at test 6 then passes; a label that is markup.
class ApiTest : public ::testing::Test {
protected:
    // The order of these runs is their order in time, and several tests count on it: the two of
    // line-1 come first, then the two of line-2. Runs 1 and 4 fail, at tests 6 and 4, and runs 2
    // and 3 pass.
    void SetUp() override {
        records::RecordingObserver one(store.path(), TempStore::station("line-1"));
        records::RecordingObserver two(store.path(), TempStore::station("line-2"));
        record(one, "A", make_run(1, 6));
        record(one, XSS_LABEL, make_run(2));
        record(two, "A", make_run(3));
        record(two, "C", make_run(4, 4));
        db = records::open_store_for_reading(store.path());
    }
    static void record(records::RecordingObserver &observer, const std::string &label,
                       const records::testing::SyntheticRun &run) {
        // The label is taken up by the next run, so it has to be set before play.
        observer.SetNextLabel(label);
        play(observer, run);
    }
    Answer get(const std::string &text) { return answer_api(*db, parse_target(text)); }

    static constexpr const char *XSS_LABEL = "<script>alert(1)</script>";
    TempStore store;
    std::unique_ptr<records::Database> db;
};

bool has(const Answer &a, const std::string &part) { return a.body.find(part) != std::string::npos; }

TEST_F(ApiTest, OverviewGivesTheStatisticsOfToday) {
    const Answer a = get("/api/overview");
    ASSERT_EQ(a.status, 200) << a.body;
    const analysis::RunStats stats =
        analysis::run_stats(*db, records::today_filter(), analysis::StatsGrouping::Station);
    ASSERT_EQ(stats.total.runs, 4);
    EXPECT_TRUE(has(a, R"("line_today":{"key":"all","runs":4,"judged":4,"passes":2,"failures":2)"))
        << a.body;
    // There are three boards, and the one labelled with markup is the B meant here. A failed its
    // first run, so its later pass on line-2 does not count, and C failed: 1 of 3.
    EXPECT_TRUE(has(a, R"("first_pass_yield":0.3333333333)")) << a.body;  // B of A, B, C
    EXPECT_TRUE(has(a, R"("key":"line-1","runs":2)")) << a.body;
    EXPECT_TRUE(has(a, R"("last_run":{"id":")")) << a.body;
    EXPECT_TRUE(has(a, R"("upload_backlog":4)")) << a.body;  // nothing uploaded
}

TEST_F(ApiTest, OverviewSaysWhatEachStationIsDoing) {
    {
        records::RecordingObserver three(store.path(), TempStore::station("line-3"));
        // Play stops after three tests and the run is left without an end, which is why the
        // station is reported as testing in test 4.
        play(three, make_run(5), 3);  // a run in its fourth test
    }
    const Answer a = get("/api/overview");
    EXPECT_TRUE(has(a, R"("state":{"state":"idle","test":0,"seen_at":")")) << a.body;
    EXPECT_TRUE(has(a, R"("state":{"state":"testing","test":4,"seen_at":")")) << a.body;
    // An unknown backlog is null and not 0, which would claim that nothing is waiting.
    EXPECT_TRUE(has(a, R"("backlog":null})")) << a.body;  // no uploader has called in
    EXPECT_TRUE(has(a, R"("silent_after_s":)")) << a.body;
}

TEST_F(ApiTest, FailuresCountPerTestAndCause) {
    const Answer a = get("/api/failures?verdict=failed");
    ASSERT_EQ(a.status, 200) << a.body;
    // The bars are ordered by test number and not by time: test 4 failed in the last run and test
    // 6 in the first.
    EXPECT_TRUE(has(a, R"("by_test":[{"test":4,"runs":1},{"test":6,"runs":1}])")) << a.body;
    EXPECT_TRUE(has(a, R"("by_cause":[{"cause":"请检查核心板U)")) << a.body;
}

TEST_F(ApiTest, FailureMapUsesTheStationsScaleAndLegend) {
    const Answer a = get("/api/map?kind=failures");
    ASSERT_EQ(a.status, 200) << a.body;
    // Node (x 3, y 5) failed in run 1 alone: the most, so drawn in the top colour.
    const Rgb most = failure_colour(1, 1), calm = failure_colour(0, 1);
    // Eight characters hold the #, six hex digits and the terminating zero.
    char top[8], none[8];
    std::snprintf(top, sizeof top, "#%02x%02x%02x", most.r, most.g, most.b);
    std::snprintf(none, sizeof none, "#%02x%02x%02x", calm.r, calm.g, calm.b);
    const std::string values = a.body.substr(a.body.find("\"values\":["));
    // Each value is one digit and a comma, so node n stands 2 * n characters after the bracket's
    // successor. The first 1 being there also proves that every node before it is 0.
    EXPECT_EQ(values.find("1"), values.find("[") + 1 + 2 * (3 * MATRIX_Y_LINES + 5)) << values.substr(0, 600);
    EXPECT_TRUE(has(a, std::string("\"legend\":[{\"value\":0,\"colour\":\"") + none + "\"}"));
    EXPECT_TRUE(has(a, std::string("{\"value\":1,\"colour\":\"") + top + "\"}]"));
}

TEST_F(ApiTest, RunsComeInPagesNewestFirst) {
    // Four runs in pages of three leave one for the second page, which must be the first run
    // recorded.
    const Answer first = get("/api/runs?page_size=3");
    ASSERT_EQ(first.status, 200) << first.body;
    const size_t next = first.body.find(R"("next_before":")");
    ASSERT_NE(next, std::string::npos) << first.body;
    const std::string before = first.body.substr(next + 15, first.body.find('"', next + 15) - next - 15);
    const Answer second = get("/api/runs?page_size=3&before=" + before);
    EXPECT_TRUE(has(second, R"("next_before":null)")) << second.body;
    EXPECT_TRUE(has(second, R"("label":"A")")) << second.body;  // the oldest run, alone
    EXPECT_EQ(second.body.find("\"id\""), second.body.rfind("\"id\""));
}

TEST_F(ApiTest, RunPageCarriesTheReportsColoursAndEscapesTheLabel) {
    const std::vector<records::RunRow> runs = records::list_runs(*db, {});
    // Newest first the runs are C, A, the markup label and A, which puts the second run recorded
    // at index 2.
    const std::string id = runs[2].id;  // the run labelled with markup
    ASSERT_EQ(runs[2].label, XSS_LABEL);
    // The first 12 characters of the id are enough to find the run.
    const Answer a = get("/api/run?id=" + id.substr(0, 12));
    ASSERT_EQ(a.status, 200) << a.body;
    EXPECT_EQ(a.contentType, "application/json");
    EXPECT_TRUE(has(a, R"("label":"<script>alert(1)</script>")"));  // as data, in JSON
    const TextStyle &pass = text_style(TextKind::Pass);
    char colour[8];
    std::snprintf(colour, sizeof colour, "#%02x%02x%02x", pass.colour.r, pass.colour.g, pass.colour.b);
    // In this raw string \r\n stands for the four characters of the JSON escapes, not for a line
    // break. The colour is taken from the text style itself, so a change of style does not break
    // the test.
    EXPECT_TRUE(has(a, std::string(R"({"text":"1.测试:通过\r\n\r\n","colour":")") + colour)) << a.body;
    EXPECT_TRUE(has(a, R"("raw_map":{"rows":)"));
    EXPECT_TRUE(has(a, R"("name":"raw.min","value":14100,"unit":"","low":14000,"high":18000)"));

    // A well-formed id that no run has gives 404, while a request with no id at all is refused as
    // a bad one, as tested below.
    EXPECT_EQ(get("/api/run?id=ffffffff").status, 404);
}

TEST_F(ApiTest, ExportsTheSelectionWithTheExporters) {
    const Answer csv = get("/api/export?format=csv&station=line-2");
    ASSERT_EQ(csv.status, 200);
    EXPECT_EQ(csv.downloadName, "quillfen-runs.csv");
    // A search backwards from position 0 can match at the start alone, so this checks that the
    // file begins with its header.
    EXPECT_EQ(csv.body.rfind("run_id,", 0), 0u) << csv.body.substr(0, 80);
    EXPECT_EQ(csv.body.find("line-1"), std::string::npos);
    const Answer junit = get("/api/export?format=junit");
    EXPECT_EQ(junit.contentType, "application/xml");
    // In XML the label has to be escaped, unlike in the JSON answer, which carries it unchanged.
    EXPECT_NE(junit.body.find("&lt;script&gt;"), std::string::npos);
}

TEST_F(ApiTest, RefusesWhatItDoesNotKnow) {
    const char *refused[] = {
        "/api/map?kind=bogus",    "/api/runs?page_size=501", "/api/runs?before=yesterday",
        "/api/export?format=xls", "/api/export",             "/api/overview?order=1",
        "/api/run",
    };
    for (const char *t : refused)
        EXPECT_THROW(get(t), BadRequest) << t;
    // An unknown path is answered with a status, whereas a bad parameter on a known path throws.
    EXPECT_EQ(get("/api/nothing").status, 404);
}

}  // namespace
}  // namespace quillfen::dashboard
