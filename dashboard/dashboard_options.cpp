/*
 * Turns the command line into options in one pass, then checks how they combine, so the order of
 * the options makes no difference. A listen text is split and checked in full before either half
 * is stored. The loopback test on the resulting address then decides whether a token file or
 * --no-auth is demanded. The token file is only named here, not opened, and bad input leaves as a
 * UsageError.
 */
#include "dashboard/dashboard_options.h"

#include <boost/asio/ip/address.hpp>

namespace quillfen::dashboard {
namespace {

// "ADDR:PORT" or "[IPV6]:PORT".
void parse_listen(const std::string &text, ServerOptions *server) {
    // Splitting at the last colon leaves the colons of an IPv6 address alone: "[::1]:8470" gives
    // "[::1]" and "8470".
    const size_t colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0)
        throw UsageError("--listen wants ADDRESS:PORT, not \"" + text + "\"");
    std::string address = text.substr(0, colon);
    if (address.size() > 2 && address.front() == '[' && address.back() == ']')
        address = address.substr(1, address.size() - 2);
    boost::system::error_code ec;
    boost::asio::ip::make_address(address, ec);
    if (ec)
        throw UsageError("--listen wants an IP address, not \"" + address + "\"");
    const std::string port = text.substr(colon + 1);
    // The length and digit tests come first, so std::stoi never sees an empty, signed or
    // overflowing text; "99999" gets through to the range test and is refused there.
    if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos ||
        std::stoi(port) > 65535)
        throw UsageError("--listen wants a port from 0 to 65535, not \"" + port + "\"");
    server->address = address;
    server->port = static_cast<unsigned short>(std::stoi(port));
}

}  // namespace

const char *const USAGE =
    "usage: quillfen-dashboard [--store STORE] [--listen ADDRESS:PORT]\n"
    "                          [--token-file FILE | --no-auth]\n"
    "Serves the records as a web page: the line's overview, failures, node maps,\n"
    "runs and downloads, following new runs as they come.\n"
    "  --store STORE        a records file, or the line's PostgreSQL database\n"
    "                       (postgresql://... or key=value words); default: the\n"
    "                       station's own records\n"
    "  --listen ADDR:PORT   where to listen (default 127.0.0.1:8470); any address\n"
    "                       but loopback needs --token-file or --no-auth\n"
    "  --token-file FILE    the access token the page asks for once (its first line,\n"
    "                       at least 16 letters, digits or -._~+/=)\n"
    "  --no-auth            listen beyond loopback without a token\n";

// Text that does not parse as an address counts as not loopback, so doubt falls on the stricter
// side.
bool is_loopback(const std::string &address) {
    boost::system::error_code ec;
    const boost::asio::ip::address a = boost::asio::ip::make_address(address, ec);
    return !ec && a.is_loopback();
}

DashboardOptions parse_dashboard_options(const std::vector<std::string> &args) {
    DashboardOptions options;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string &name = args[i];
        // Takes the next argument and moves i onto it, so the loop does not read the value as an
        // option; name still refers to the option itself.
        auto value = [&]() -> std::string {
            if (i + 1 >= args.size())
                throw UsageError(name + " wants a value");
            return args[++i];
        };
        if (name == "--help" || name == "-h")
            options.help = true;
        else if (name == "--store" || name == "--records")
            options.store = value();
        else if (name == "--listen")
            parse_listen(value(), &options.server);
        else if (name == "--token-file")
            options.tokenFile = value();
        else if (name == "--no-auth")
            options.noAuth = true;
        else
            throw UsageError("unknown option " + name + " (see --help)");
    }
    if (options.noAuth && !options.tokenFile.empty())
        throw UsageError("--no-auth and --token-file contradict each other");
    // Asking for help skips this rule, so the usage text can be shown whatever address was given.
    if (!options.help && !is_loopback(options.server.address) && !options.noAuth &&
        options.tokenFile.empty())
        throw UsageError("listening on " + options.server.address +
                         " wants --token-file (or --no-auth to let anyone on the network read "
                         "the records)");
    return options;
}

}  // namespace quillfen::dashboard
