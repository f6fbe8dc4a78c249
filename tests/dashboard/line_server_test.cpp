// The dashboard on the line's PostgreSQL through a role that may only read:
// its figures, and a run uploaded while a page listens heard of at once
// (the upload's NOTIFY).
#include "analysis/stats.h"
#include "dashboard/http_server.h"
#include "line/line_store.h"
#include "line/upload.h"
#include "tests/dashboard/http_client.h"
#include "tests/support/pg_server.h"
#include "tests/support/synthetic_run.h"
#include "tests/support/temp_store.h"
#include "tests/support/waits.h"

#include <gtest/gtest.h>

#include <thread>

namespace quillfen::dashboard {
namespace {

using records::testing::make_run;
using records::testing::PgServer;
using records::testing::play;
using records::testing::TempStore;

TEST(LineServerTest, ReadsTheLineWithASelectOnlyRoleAndHearsEachUpload) {
    if (const std::string missing = PgServer::Missing(); !missing.empty())
        GTEST_SKIP() << "no PostgreSQL server to test against: " << missing;
    PgServer pg;
    pg.CreateLine("station", "secret", "line");
    TempStore store;
    auto record = [&](unsigned seed, int failAt) {
        records::RecordingObserver observer(store.path(), TempStore::station("line-7"));
        play(observer, make_run(seed, failAt));
    };
    auto upload = [&] {
        auto local = records::open_existing_store(store.path());
        auto line = line::open_line_for_writing(pg.Url("station", "secret"));
        line::upload_ready_runs(*local, *line, line::dead_before(std::chrono::hours(6), ""));
        line::report_station_state(*local, *line, "line-7", 0);
    };
    record(1, 6);
    upload();
    {
        // The reading role the README describes.
        line::PgConnection admin(pg.AdminUrl("line"));
        admin.Exec("CREATE ROLE reader LOGIN PASSWORD 'another'; GRANT CONNECT ON DATABASE line TO reader; "
                   "GRANT USAGE ON SCHEMA public TO reader; GRANT SELECT ON ALL TABLES IN SCHEMA public TO reader");
    }
    const std::string url = pg.Url("reader", "another");
    ServerOptions options;
    options.port = 0;
    Server server(options, [url] { return line::open_source_for_reading(url); },
                  [url] { return follow_store(url); });
    std::thread serving([&] { server.Run(); });

    const std::string overview = testing::get(server.Port(), "/api/overview");
    EXPECT_EQ(testing::status_line(overview), "HTTP/1.1 200 OK") << overview;
    EXPECT_NE(overview.find(R"("key":"line-7","runs":1,"judged":1,"passes":0,"failures":1)"), std::string::npos)
        << overview;

    EXPECT_NE(overview.find(R"("state":{"state":"idle","test":0,"seen_at":")"), std::string::npos) << overview;
    EXPECT_NE(overview.find(R"("backlog":0})"), std::string::npos) << overview;

    testing::Client events(server.Port());
    events.Send("GET /api/events HTTP/1.1\r\nHost: x\r\n\r\n");
    std::string heard = events.ReadSome();
    record(2, 0);
    upload();
    EXPECT_TRUE(quillfen::testing::WaitUntil("the \"runs\" event of the upload", [&] {
        heard += events.ReadSome();
        return heard.find("event: runs\n") != std::string::npos;
    }, quillfen::testing::Millis(2000)));
    EXPECT_NE(testing::get(server.Port(), "/api/failures").find(R"("by_test":[{"test":6,"runs":1}])"),
              std::string::npos);

    // A cause's runs and process control, through the same role.
    const std::string &line = records::testing::expected::IC_ADVICE[1];
    const std::string cause = analysis::advice_without_number(line.substr(0, line.find('\r')));
    const std::string runs = testing::get(server.Port(), "/api/runs?cause=" + testing::url_encoded(cause));
    EXPECT_NE(runs.find(R"("verdict":"finding","end_test":6)"), std::string::npos) << runs;
    EXPECT_EQ(runs.find("\"id\""), runs.rfind("\"id\"")) << runs;  // that run alone
    for (const char *target : {"/api/spc/alarms", "/api/spc/capability", "/api/spc/chart?node=40,3",
                               "/api/map?kind=cpk", "/api/map?kind=drift"}) {
        const std::string answer = testing::get(server.Port(), target);
        EXPECT_EQ(testing::status_line(answer), "HTTP/1.1 200 OK") << target << ": " << answer;
    }
    server.Stop();
    serving.join();
}

}  // namespace
}  // namespace quillfen::dashboard
