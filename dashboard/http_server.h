// The dashboard's HTTP server (Boost.Beast over Asio): a few threads share
// the connections; each thread has its own connection to the store, opened
// when it first needs one. Only GET is answered; every answer carries the
// security headers (a Content-Security-Policy that allows no inline script,
// no framing, no sniffing). The page's files come from the embedded table,
// the data from the API (api.h), and /api/events streams a "runs" event to
// each open page whenever the store changes.
#pragma once

#include "dashboard/api.h"
#include "dashboard/store_changes.h"
#include "records/sql_source.h"

#include <functional>
#include <memory>
#include <string>

namespace quillfen::dashboard {

struct ServerOptions {
    std::string address = "127.0.0.1";
    unsigned short port = 8470;  // 0: any free port (Port() tells which)
    std::string token;           // empty: no token asked
    int threads = 2;
    ApiSettings api;
};

// Opens the store for one of the server's threads; throws when it cannot.
using StoreOpener = std::function<std::unique_ptr<records::SqlSource>()>;
// Opens the follower of the store's changes for the live events.
using ChangesOpener = std::function<std::unique_ptr<StoreChanges>()>;

class Server {
public:
    // Binds the address; throws std::runtime_error (one line) when it cannot.
    Server(const ServerOptions &options, StoreOpener openStore, ChangesOpener openChanges);
    ~Server();
    Server(const Server &) = delete;
    Server &operator=(const Server &) = delete;

    unsigned short Port() const;
    // Serves until Stop (from any thread) or SIGINT/SIGTERM.
    void Run();
    void Stop();

    struct Impl;  // Beast's parts, in http_server.cpp alone

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace quillfen::dashboard
