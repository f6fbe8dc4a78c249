/*
 * Answers HTTP requests and streams change events to open pages. Each accepted socket becomes a
 * Session on its own strand, which reads one request, answers it and only then reads the next. API
 * answers come from the cache or from the store connection of the thread at work. Event streams
 * register on one shared strand, where a timer polls the store, clears the cache on a change and
 * pushes to the pages. The constructor binds the port, but nothing is handled until Run lends its
 * threads.
 */
#include "dashboard/http_server.h"

#include "dashboard/access_token.h"
#include "dashboard/answer_cache.h"
#include "dashboard/api.h"
#include "dashboard/embedded_files.h"
#include "dashboard/request_target.h"

#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace quillfen::dashboard {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using Strand = asio::strand<asio::io_context::executor_type>;

// A request is its head alone (GET carries no body): at most this big.
constexpr uint32_t HEADER_LIMIT = 8192;
// Set afresh for each read, so it also limits how long a kept-alive connection may sit idle
// between requests.
constexpr auto READ_TIMEOUT = std::chrono::seconds(30);
constexpr auto WRITE_TIMEOUT = std::chrono::seconds(30);
// How often an open page's store is asked for changes (a new run shows
// within this), and how often a quiet event stream says it is still there.
constexpr auto POLL_INTERVAL = std::chrono::milliseconds(250);
// 60 ticks of 250 ms make about 15 seconds of quiet before a keepalive.
constexpr int TICKS_PER_KEEPALIVE = 60;

// On every answer: scripts only from the embedded files (none inline), no
// framing, no guessing of content types, no referrer.
const std::pair<const char *, const char *> SECURITY_HEADERS[] = {
    {"Content-Security-Policy",
     "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' data:; "
     "connect-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'"},
    {"X-Content-Type-Options", "nosniff"},
    {"X-Frame-Options", "DENY"},
    {"Referrer-Policy", "no-referrer"},
    {"Cache-Control", "no-store"},
};

// Searching backwards from position 0 can match only at the start, so the rest of the text is not
// scanned.
bool starts_with(const std::string &text, const char *prefix) {
    return text.rfind(prefix, 0) == 0;
}

std::string one_line(std::string text) {
    for (char &c : text)
        if (c == '\n' || c == '\r')
            c = ' ';
    return text;
}

class Session;

}  // namespace

// What the sessions share. io is declared before the acceptor, strand and timer built on it, so it
// is made before them and destroyed after them; keep that order.
struct Server::Impl {
    Impl(const ServerOptions &o, StoreOpener store, ChangesOpener changes)
        : options(o),
          openStore(std::move(store)),
          openChanges(std::move(changes)),
          acceptor(io),
          live(asio::make_strand(io)),
          pollTimer(live) {}

    void Accept();
    Answer Respond(const RequestTarget &target);
    void Listen(const std::shared_ptr<Session> &session);
    void Tick();

    ServerOptions options;
    StoreOpener openStore;
    ChangesOpener openChanges;
    asio::io_context io;
    tcp::acceptor acceptor;

    AnswerCache answers;

    // Each thread's own connection to the store.
    std::mutex storesMutex;
    // A thread answers one request at a time, so a connection kept per thread is never used by two
    // requests at once. The mutex guards the map, not the connections.
    std::map<std::thread::id, std::unique_ptr<records::SqlSource>> stores;

    // The open pages' event streams and the store's changes: on `live` only.
    Strand live;
    asio::steady_timer pollTimer;
    std::unique_ptr<StoreChanges> changes;
    // Weak, so that the list does not keep a closed page's session alive; Tick drops the expired
    // entries.
    std::vector<std::weak_ptr<Session>> listeners;
    bool polling = false;
    int quietTicks = 0;
};

namespace {

// One connection. Its handlers run on the socket's strand, so the members need no lock. No one
// owns a session but its pending operations: each handler holds a shared pointer, and the object
// goes when the last one is done. It must therefore be created through make_shared.
class Session : public std::enable_shared_from_this<Session> {
public:
    Session(tcp::socket socket, Server::Impl &server)
        : stream_(std::move(socket)), buffer_(HEADER_LIMIT), server_(server) {}

    void Start() {
        asio::dispatch(stream_.get_executor(), [self = shared_from_this()] { self->Read(); });
    }

    // An event for the page (from the live strand).
    void Push(std::string event) {
        // Moves to the session's own strand, since outbox_ belongs there. A write starts only when
        // the queue was empty; otherwise one is already under way and WriteEvents goes on to this
        // event by itself.
        asio::post(stream_.get_executor(), [self = shared_from_this(), event = std::move(event)] {
            self->outbox_.push_back(event);
            if (self->outbox_.size() == 1)
                self->WriteEvents();
        });
    }

private:
    void Read() {
        // A parser serves a single message, so each request gets a new one. buffer_ is kept, as it
        // may already hold the start of the next request.
        parser_.emplace();
        parser_->header_limit(HEADER_LIMIT);
        parser_->body_limit(0);
        stream_.expires_after(READ_TIMEOUT);
        http::async_read(stream_, buffer_, *parser_,
                         beast::bind_front_handler(&Session::OnRead, shared_from_this()));
    }

    void OnRead(beast::error_code ec, size_t) {
        // The peer has gone or the time ran out, so nobody is waiting for an answer.
        if (ec == http::error::end_of_stream || ec == beast::error::timeout ||
            ec == asio::error::eof || ec == asio::error::connection_reset ||
            ec == asio::error::operation_aborted)
            return Close();
        if (ec) {
            // A head that is too big, carries a body, or is no HTTP.
            return Send(text_answer(400, "malformed request: " + ec.message()), false);
        }
        Handle(parser_->get());
    }

    void Handle(const http::request<http::empty_body> &request) {
        const bool keepAlive = request.keep_alive();
        if (request.method() != http::verb::get) {
            allow_ = true;
            return Send(text_answer(405, "only GET is answered here"), false);
        }
        RequestTarget target;
        try {
            target = parse_target(std::string_view(request.target().data(), request.target().size()));
        } catch (const BadRequest &error) {
            return Send(text_answer(400, error.what()), keepAlive);
        }
        // Must come before the token check below, because this is where a page without a cookie
        // obtains one.
        if (target.path == "/api/session")
            return OpenSession(request, keepAlive);
        if (starts_with(target.path, "/api/")) {
            if (!Authorised(request))
                return Send(text_answer(401, "this dashboard wants its access token"), keepAlive);
            if (target.path == "/api/events")
                return StartEvents();
            // Runs on this thread until the answer is ready; meanwhile other connections depend on
            // the remaining threads.
            return Send(server_.Respond(target), keepAlive);
        }
        // The page's own files need no token, so that the page can load and ask for it.
        const EmbeddedFile *file = find_embedded_file(target.path);
        if (!file)
            return Send(text_answer(404, "no such page"), keepAlive);
        Answer answer;
        answer.contentType = content_type(file->path);
        answer.body.assign(reinterpret_cast<const char *>(file->data), file->size);
        Send(answer, keepAlive);
    }

    bool Authorised(const http::request<http::empty_body> &request) const {
        if (server_.options.token.empty())
            return true;
        const auto cookie = request[http::field::cookie];
        return same_token(cookie_value(std::string_view(cookie.data(), cookie.size()), SESSION_COOKIE),
                          server_.options.token);
    }

    // The page hands the token over once; the cookie carries it from then on.
    void OpenSession(const http::request<http::empty_body> &request, bool keepAlive) {
        if (server_.options.token.empty())
            return Send(text_answer(200, "no token wanted"), keepAlive);
        const auto header = request[http::field::authorization];
        if (!same_token(bearer_token(std::string_view(header.data(), header.size())),
                        server_.options.token))
            return Send(text_answer(401, "wrong access token"), keepAlive);
        // Only noted here; the Send that follows puts it in the answer's header and clears it.
        cookie_ = session_cookie(server_.options.token);
        Send(text_answer(200, "session opened"), keepAlive);
    }

    void Send(const Answer &answer, bool keepAlive) {
        // The response is a member because the asynchronous write refers to it until it completes.
        // Emptying it first keeps headers such as the download name from carrying over to the next
        // answer on this connection.
        response_ = {};
        response_.result(answer.status);
        response_.version(11);
        response_.set(http::field::server, "quillfen-dashboard");
        response_.set(http::field::content_type, answer.contentType);
        for (const auto &[name, value] : SECURITY_HEADERS)
            response_.set(name, value);
        if (!answer.downloadName.empty())
            response_.set(http::field::content_disposition,
                          "attachment; filename=\"" + answer.downloadName + "\"");
        if (allow_)
            response_.set(http::field::allow, "GET");
        if (!cookie_.empty())
            response_.set(http::field::set_cookie, cookie_);
        allow_ = false;
        cookie_.clear();
        response_.keep_alive(keepAlive);
        response_.body() = answer.body;
        // Works out Content-Length from the body, so it has to follow the assignment above.
        response_.prepare_payload();
        stream_.expires_after(WRITE_TIMEOUT);
        http::async_write(stream_, response_,
                          [self = shared_from_this(), keepAlive](beast::error_code ec, size_t) {
                              if (ec || !keepAlive)
                                  return self->Close();
                              self->Read();
                          });
    }

    // The event stream: the head, then events as they come. A read stays
    // open only to see the page go.
    void StartEvents() {
        // A stream may be quiet for longer than the request deadlines allow, so it has none.
        stream_.expires_never();
        std::string head = "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\n";
        for (const auto &[name, value] : SECURITY_HEADERS)
            head += std::string(name) + ": " + value + "\r\n";
        // The head goes through the outbox as its first entry, so events pushed while it is being
        // written queue up behind it. "retry: 1000" tells the browser to reconnect a second after
        // a break.
        outbox_.push_back(head + "Connection: close\r\n\r\nretry: 1000\n\n");
        WriteEvents();
        // This wait also keeps the session alive between events, as the listener list holds it
        // only weakly. Anything readable ends the stream, whether the page closed or sent more
        // bytes.
        stream_.socket().async_wait(tcp::socket::wait_read,
                                    [self = shared_from_this()](beast::error_code) { self->Close(); });
        server_.Listen(shared_from_this());
    }

    void WriteEvents() {
        // The buffer points into the front string, which must stay put until the write completes.
        // Appending to a deque does not move its elements, and the front is popped only in the
        // handler.
        asio::async_write(stream_.socket(), asio::buffer(outbox_.front()),
                          [self = shared_from_this()](beast::error_code ec, size_t) {
                              if (ec)
                                  return self->Close();
                              self->outbox_.pop_front();
                              if (!self->outbox_.empty())
                                  self->WriteEvents();
                          });
    }

    // Closing cancels the operations still pending, and their handlers then let go of the session.
    // Those handlers may call this again, hence the ignored errors.
    void Close() {
        beast::error_code ignored;
        stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
        stream_.socket().close(ignored);
    }

    beast::tcp_stream stream_;
    beast::flat_buffer buffer_;
    std::optional<http::request_parser<http::empty_body>> parser_;
    http::response<http::string_body> response_;
    std::string cookie_;
    bool allow_ = false;
    std::deque<std::string> outbox_;
    Server::Impl &server_;
};

}  // namespace

void Server::Impl::Accept() {
    // The new strand becomes the socket's executor and so orders all of that session's handlers. A
    // failed accept is passed over and the next one started; only cancellation ends the loop.
    acceptor.async_accept(asio::make_strand(io), [this](beast::error_code ec, tcp::socket socket) {
        if (ec == asio::error::operation_aborted)
            return;
        if (!ec)
            std::make_shared<Session>(std::move(socket), *this)->Start();
        Accept();
    });
}

Answer Server::Impl::Respond(const RequestTarget &target) {
    const bool keep = AnswerCache::Keeps(target);
    if (keep)
        if (std::optional<Answer> kept = answers.Find(target, AnswerCache::Clock::now()))
            return *kept;
    const auto asked = AnswerCache::Clock::now();
    // Read before the store is asked: taken afterwards, a change in between would go unnoticed and
    // an outdated answer could be kept.
    const uint64_t generation = answers.Generation();
    records::SqlSource *store = nullptr;
    try {
        {
            // Held while finding or opening the connection, not while querying. The pointer stays
            // good after unlocking, because map entries do not move and only this thread erases
            // its own.
            std::lock_guard<std::mutex> lock(storesMutex);
            std::unique_ptr<records::SqlSource> &slot = stores[std::this_thread::get_id()];
            if (!slot)
                slot = openStore();
            store = slot.get();
        }
        Answer answer = answer_api(*store, target, options.api);
        // Not kept when a change was seen meanwhile; its age counts from
        // when it was asked for.
        if (keep)
            answers.Keep(target, answer, asked, generation);
        return answer;
    } catch (const BadRequest &error) {
        return text_answer(400, error.what());
    } catch (const std::exception &error) {
        // The next request opens the store again (a line database that went away).
        std::lock_guard<std::mutex> lock(storesMutex);
        stores.erase(std::this_thread::get_id());
        return text_answer(503, "the records cannot be read: " + one_line(error.what()));
    }
}

void Server::Impl::Listen(const std::shared_ptr<Session> &session) {
    // The list and the polling flag are touched on the live strand alone. The flag keeps a second
    // page from starting a second chain of timer ticks.
    asio::post(live, [this, weak = std::weak_ptr<Session>(session)] {
        listeners.push_back(weak);
        if (polling)
            return;
        polling = true;
        Tick();
    });
}

// While a page listens: asks the store for changes and tells every page.
// With none left the timer stops, so an idle server does nothing.
void Server::Impl::Tick() {
    // Holding the sessions strongly for the length of the tick keeps them from vanishing between
    // this check and the push.
    std::vector<std::shared_ptr<Session>> open;
    for (const std::weak_ptr<Session> &weak : listeners)
        if (auto session = weak.lock())
            open.push_back(std::move(session));
    listeners.assign(open.begin(), open.end());
    if (open.empty()) {
        polling = false;
        return;
    }
    bool changed = false;
    try {
        if (!changes)
            changes = openChanges();
        changed = changes->Changed();
    } catch (const std::exception &) {
        changes.reset();  // opened again on the next tick
    }
    // Cleared before the pages are told, since they may ask again at once and would otherwise get
    // the old answers.
    if (changed)
        answers.Clear();
    // A change is told at once and also restarts the quiet count. The keepalive begins with a
    // colon, which event streams treat as a comment, so the page sees no event.
    if (changed || ++quietTicks >= TICKS_PER_KEEPALIVE) {
        for (const auto &session : open)
            session->Push(changed ? "event: runs\ndata: {}\n\n" : ": still here\n\n");
        quietTicks = 0;
    }
    // Armed only after the work is done, so a slow store delays the next tick instead of letting
    // ticks pile up.
    pollTimer.expires_after(POLL_INTERVAL);
    pollTimer.async_wait([this](beast::error_code ec) {
        if (!ec)
            Tick();
    });
}

Server::Server(const ServerOptions &options, StoreOpener openStore, ChangesOpener openChanges)
    : impl_(std::make_unique<Impl>(options, std::move(openStore), std::move(openChanges))) {
    // Each step runs only while ec is clear, so the error reported is that of the first step that
    // failed.
    beast::error_code ec;
    const asio::ip::address address = asio::ip::make_address(options.address, ec);
    if (ec)
        throw std::runtime_error("cannot listen on \"" + options.address + "\": not an address");
    const tcp::endpoint endpoint(address, options.port);
    auto &a = impl_->acceptor;
    a.open(endpoint.protocol(), ec);
    if (!ec)
        a.set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec)
        a.bind(endpoint, ec);
    if (!ec)
        a.listen(asio::socket_base::max_listen_connections, ec);
    if (ec)
        throw std::runtime_error("cannot listen on " + options.address + ":" +
                                 std::to_string(options.port) + ": " + ec.message());
    // The store's baseline for the live events, taken now (opened again later if this fails).
    try {
        impl_->changes = impl_->openChanges();
    } catch (const std::exception &) {
    }
    impl_->Accept();
}

Server::~Server() { Stop(); }

// With port 0 configured this gives the port the system picked.
unsigned short Server::Port() const { return impl_->acceptor.local_endpoint().port(); }

void Server::Run() {
    std::vector<std::thread> threads;
    // Counting starts at 1 because the calling thread serves too: with 4 threads configured, 3 are
    // started here.
    for (int i = 1; i < impl_->options.threads; ++i)
        threads.emplace_back([this] { impl_->io.run(); });
    impl_->io.run();
    for (std::thread &t : threads)
        t.join();
}

// Makes Run return without waiting for pending handlers, so answers still being written may be cut
// off. Run must have returned before the server is destroyed, as its threads use impl_.
void Server::Stop() { impl_->io.stop(); }

}  // namespace quillfen::dashboard
