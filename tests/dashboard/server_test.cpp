// The dashboard's server over real sockets: what it serves, what it refuses,
// the access token, and the live events of a new run.
#include "dashboard/http_server.h"
#include "tests/dashboard/http_client.h"
#include "line/line_store.h"
#include "tests/support/synthetic_run.h"
#include "tests/support/temp_store.h"
#include "tests/support/waits.h"

#include <gtest/gtest.h>

#include <thread>

namespace quillfen::dashboard {
namespace {

using records::testing::make_run;
using records::testing::play;
using records::testing::TempStore;
using quillfen::testing::Millis;
using quillfen::testing::WaitUntil;
using testing::body;
using testing::Client;
using testing::status_line;

constexpr const char *TOKEN = "0123456789abcdef0123";

class ServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        records::RecordingObserver observer(store.path(), TempStore::station("line-1"));
        observer.SetNextLabel("<script>alert(1)</script>");
        play(observer, make_run(1, 6));
    }
    void TearDown() override {
        if (server)
            server->Stop();
        if (thread.joinable())
            thread.join();
    }
    void Start(const std::string &token = "") {
        ServerOptions options;
        options.port = 0;
        options.token = token;
        const std::string path = store.path();
        server = std::make_unique<Server>(
            options, [path] { return line::open_source_for_reading(path); },
            [path] { return follow_store(path); });
        thread = std::thread([this] { server->Run(); });
    }
    std::string Ask(const std::string &request) { return testing::ask(server->Port(), request); }
    std::string Get(const std::string &target, const std::string &headers = "") {
        return testing::get(server->Port(), target, headers);
    }

    TempStore store;
    std::unique_ptr<Server> server;
    std::thread thread;
};

TEST_F(ServerTest, ServesTheEmbeddedPageWithItsPolicyAndNothingElse) {
    Start();
    const std::string page = Get("/");
    EXPECT_EQ(status_line(page), "HTTP/1.1 200 OK");
    EXPECT_NE(page.find("Content-Type: text/html"), std::string::npos);
    EXPECT_NE(page.find("Content-Security-Policy: default-src 'none'; script-src 'self';"), std::string::npos);
    EXPECT_EQ(page.find("unsafe-inline"), std::string::npos);
    EXPECT_NE(page.find("X-Content-Type-Options: nosniff"), std::string::npos);
    EXPECT_NE(page.find("<script type=\"module\" src=\"app.js\">"), std::string::npos);
    EXPECT_NE(Get("/vendor/uplot/uPlot.iife.min.js").find("text/javascript"), std::string::npos);
    for (const char *outside : {"/../../etc/passwd", "/%2e%2e/%2e%2e/etc/passwd", "/dashboard/web/index.html",
                                "/index.html/", "//etc/passwd"})
        EXPECT_EQ(status_line(Get(outside)), "HTTP/1.1 404 Not Found") << outside;
}

TEST_F(ServerTest, RefusesWhatIsNotAPlainGetWithOneLine) {
    Start();
    const struct {
        std::string request;
        std::string status;
    } cases[] = {
        {"POST /api/runs HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n", "405 Method Not Allowed"},
        {"DELETE / HTTP/1.1\r\nHost: x\r\n\r\n", "405 Method Not Allowed"},
        {"GET / HTTP/1.1\r\nHost: x\r\nContent-Length: 4\r\n\r\nabcd", "400 Bad Request"},
        {"GET / HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(10000, 'a') + "\r\n\r\n", "400 Bad Request"},
        {"NOT HTTP AT ALL\r\n\r\n", "400 Bad Request"},
        {"GET /api/runs?page_size=100000 HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", "400 Bad Request"},
        {"GET /api/runs?since=2000-01-01 HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", "400 Bad Request"},
        {"GET /api/runs?station=%ZZ HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", "400 Bad Request"},
    };
    for (const auto &c : cases) {
        const std::string answer = Ask(c.request);
        EXPECT_EQ(status_line(answer), "HTTP/1.1 " + c.status) << c.request.substr(0, 60);
        const std::string text = body(answer);
        EXPECT_EQ(text.find('\n'), text.size() - 1) << "one line: " << text;
    }
    EXPECT_NE(Ask("PUT / HTTP/1.1\r\nHost: x\r\n\r\n").find("Allow: GET"), std::string::npos);
    // The server is still there after all of that.
    EXPECT_EQ(status_line(Get("/api/runs")), "HTTP/1.1 200 OK");
}

TEST_F(ServerTest, TokenIsTakenOnceAndKeptInAStrictHttpOnlyCookie) {
    Start(TOKEN);
    EXPECT_EQ(status_line(Get("/")), "HTTP/1.1 200 OK");  // the page, to ask for it
    EXPECT_EQ(status_line(Get("/api/overview")), "HTTP/1.1 401 Unauthorized");
    EXPECT_EQ(status_line(Get("/api/events")), "HTTP/1.1 401 Unauthorized");
    EXPECT_EQ(status_line(Get("/api/overview", "Cookie: quillfen_token=0123456789abcdef0124\r\n")),
              "HTTP/1.1 401 Unauthorized");
    EXPECT_EQ(status_line(Get("/api/session", "Authorization: Bearer wrong-token-0000000\r\n")),
              "HTTP/1.1 401 Unauthorized");
    const std::string session = Get("/api/session", std::string("Authorization: Bearer ") + TOKEN + "\r\n");
    EXPECT_EQ(status_line(session), "HTTP/1.1 200 OK");
    EXPECT_NE(session.find(std::string("Set-Cookie: quillfen_token=") + TOKEN +
                           "; Path=/; HttpOnly; SameSite=Strict"),
              std::string::npos)
        << session;
    const std::string overview = Get("/api/overview", std::string("Cookie: quillfen_token=") + TOKEN + "\r\n");
    EXPECT_EQ(status_line(overview), "HTTP/1.1 200 OK");
    EXPECT_NE(overview.find("\"runs\":1"), std::string::npos);
}

TEST_F(ServerTest, OpenEventStreamHearsOfANewRunAtOnce) {
    Start();
    Client events(server->Port());
    events.Send("GET /api/events HTTP/1.1\r\nHost: x\r\n\r\n");
    std::string heard = events.ReadSome();
    EXPECT_NE(heard.find("Content-Type: text/event-stream"), std::string::npos) << heard;
    {
        records::RecordingObserver observer(store.path(), TempStore::station("line-2"));
        play(observer, make_run(2));
    }
    const auto started = std::chrono::steady_clock::now();
    EXPECT_TRUE(WaitUntil("the \"runs\" event", [&] {
        heard += events.ReadSome();
        return heard.find("event: runs\n") != std::string::npos;
    }, Millis(2000)));
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2) * quillfen::testing::TIME_SCALE);
}

}  // namespace
}  // namespace quillfen::dashboard
