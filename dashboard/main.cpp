// quillfen-dashboard: the records as a web page (dashboard_options.h for the
// command line). Exit status 0 after SIGINT or SIGTERM, 2 for a usage
// error, 1 when the store or the address cannot be used.
#include "dashboard/access_token.h"
#include "dashboard/dashboard_options.h"
#include "dashboard/http_server.h"
#include "dashboard/store_changes.h"
#include "line/line_store.h"
#include "station/station_config.h"

#include <csignal>
#include <cstdio>
#include <pthread.h>
#include <thread>

using namespace quillfen;

int main(int argc, char **argv) {
    dashboard::DashboardOptions options;
    try {
        options = dashboard::parse_dashboard_options(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const dashboard::UsageError &error) {
        std::fprintf(stderr, "quillfen-dashboard: %s\n", error.what());
        return 2;
    }
    if (options.help) {
        std::printf("%s", dashboard::USAGE);
        return 0;
    }
    // The server's threads inherit the mask: only the waiter below takes the signals.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    try {
        // Without --store: the station's own store, as the station configures it.
        const StationConfig config = read_station_config();
        const std::string store = options.store.empty() ? config.recordsPath : options.store;
        options.server.api.drift = config.drift.parameters;
        if (!options.tokenFile.empty())
            options.server.token = dashboard::read_token_file(options.tokenFile);
        // Opened once here, so a store that cannot be read says so at once.
        const std::string where = line::open_source_for_reading(store)->Where();
        dashboard::Server server(
            options.server, [store] { return line::open_source_for_reading(store); },
            [store] { return dashboard::follow_store(store); });
        const std::string &address = options.server.address;
        const std::string host = address.find(':') == std::string::npos ? address : "[" + address + "]";
        std::printf("quillfen-dashboard: %s on http://%s:%u/\n", where.c_str(), host.c_str(),
                    unsigned(server.Port()));
        std::fflush(stdout);
        std::thread waiter([&] {
            int signal = 0;
            sigwait(&stopSignals, &signal);
            server.Stop();
        });
        server.Run();
        waiter.detach();
        return 0;
    } catch (const std::exception &error) {
        std::fprintf(stderr, "quillfen-dashboard: %s\n", error.what());
        return 1;
    }
}
