// quillfen-dashboard's command line: which store, where to listen, and the
// access rule (a token, or --no-auth said outright, beyond loopback).
#pragma once

#include "dashboard/http_server.h"

#include <stdexcept>
#include <string>
#include <vector>

namespace quillfen::dashboard {

class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

extern const char *const USAGE;

struct DashboardOptions {
    std::string store;      // a path or a connection text; "" for the station's own store
    std::string tokenFile;  // "" for none
    bool noAuth = false;
    bool help = false;
    ServerOptions server;
};

// Throws UsageError (one line) for an unknown option, a missing or bad
// value, or an address beyond loopback with neither --token-file nor
// --no-auth.
DashboardOptions parse_dashboard_options(const std::vector<std::string> &args);

// 127.0.0.0/8 or ::1.
bool is_loopback(const std::string &address);

}  // namespace quillfen::dashboard
