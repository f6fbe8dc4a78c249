// A PostgreSQL 15 server of the test's own: initdb into a fresh folder, the
// server listening only on a Unix socket in that folder (no TCP), stopped
// and removed at the end. The server refuses to run as root, so as root it
// runs as the "postgres" user Debian's package creates. The superuser
// "postgres" connects without password; every other role by password
// (scram-sha-256), so a wrong one is refused as a real server would. The
// cluster is made once, next to the test program (pg-template), and copied
// for each server: initdb takes seconds, a copy a fraction of one.
//
// SilentServer: a database host whose server hangs, a TCP port that takes
// connections and never says a word.
#pragma once

#include "line/pg_db.h"
#include "tests/support/shell_command.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace quillfen::records::testing {

class PgServer {
public:
    static constexpr const char *BIN = "/usr/lib/postgresql/15/bin";

    // Empty when the server can be started here, else why not.
    static std::string Missing() {
        if (access((std::string(BIN) + "/initdb").c_str(), X_OK) != 0)
            return std::string("PostgreSQL 15 is not installed (") + BIN +
                   "/initdb; Debian package postgresql-15)";
        if (geteuid() == 0 && getpwnam("postgres") == nullptr)
            return "running as root and there is no \"postgres\" user to run the server as";
        return "";
    }

    // folder: where the cluster lives; empty: a fresh temporary folder,
    // removed afterwards. A folder that already holds a cluster is reused.
    explicit PgServer(std::string folder = "") : folder_(std::move(folder)) {
        if (folder_.empty()) {
            char pattern[] = "/tmp/quillfen-pg-XXXXXX";
            folder_ = mkdtemp(pattern);
            temporary_ = true;
        }
        std::filesystem::create_directories(folder_);
        chmod(folder_.c_str(), 0700);
        Own(folder_);
        if (!std::filesystem::exists(Data() + "/PG_VERSION"))
            Run({"/bin/cp", "-a", Template(), Data()});
        Start();
    }
    ~PgServer() {
        Stop(temporary_);  // a kept cluster is shut down cleanly
        if (temporary_) {
            std::error_code ignored;
            std::filesystem::remove_all(folder_, ignored);
        }
    }
    PgServer(const PgServer &) = delete;
    PgServer &operator=(const PgServer &) = delete;

    void Start() {
        Run({std::string(BIN) + "/pg_ctl", "-D", Data(), "-l", folder_ + "/server.log", "-w",
             "-t", "60", "-o",
             "-c listen_addresses='' -c unix_socket_directories='" + folder_ +
                 "' -c fsync=off -c full_page_writes=off -c max_connections=40",
             "start"});
        running_ = true;
    }
    // immediate: as if the server died (no shutdown checkpoint).
    void Stop(bool immediate = false) {
        if (!running_)
            return;
        Run({std::string(BIN) + "/pg_ctl", "-D", Data(), "-w", "-m", immediate ? "immediate" : "fast",
             "stop"});
        running_ = false;
    }

    const std::string &folder() const { return folder_; }
    std::string AdminUrl(const std::string &db = "postgres") const {
        return "postgresql:///" + db + "?host=" + folder_ + "&user=postgres";
    }
    std::string Url(const std::string &user, const std::string &password,
                    const std::string &db = "line") const {
        return "postgresql://" + user + ":" + password + "@/" + db + "?host=" + folder_;
    }
    // A login role with a password and a database it owns (skipped when there).
    void CreateLine(const std::string &user, const std::string &password, const std::string &db) {
        line::PgConnection admin(AdminUrl());
        if (admin.QueryInt("SELECT COUNT(*) FROM pg_roles WHERE rolname = '" + user + "'") == 0)
            admin.Exec("CREATE ROLE " + user + " LOGIN PASSWORD '" + password + "'");
        if (admin.QueryInt("SELECT COUNT(*) FROM pg_database WHERE datname = '" + db + "'") == 0)
            admin.Exec("CREATE DATABASE " + db + " OWNER " + user);
    }

private:
    std::string Data() const { return folder_ + "/data"; }

    // The initdb'd cluster every server starts from, made by the first test
    // that needs it (others wait on the lock).
    std::string Template() const {
        const std::string path =
            std::filesystem::read_symlink("/proc/self/exe").parent_path().string() + "/pg-template";
        const int lock = open((path + ".lock").c_str(), O_CREAT | O_RDWR, 0644);
        flock(lock, LOCK_EX);
        if (!std::filesystem::exists(path + "/PG_VERSION")) {
            std::filesystem::remove_all(path);
            const std::string partial = path + ".partial";
            std::filesystem::remove_all(partial);
            std::filesystem::create_directory(partial);
            chmod(partial.c_str(), 0700);
            Own(partial);
            Run({std::string(BIN) + "/initdb", "-D", partial, "-U", "postgres", "-A", "trust",
                 "--no-sync", "--locale=C", "-E", "UTF8"});
            std::ofstream(partial + "/pg_hba.conf") << "local all postgres trust\n"
                                                       "local all all scram-sha-256\n";
            Own(partial + "/pg_hba.conf");
            std::filesystem::rename(partial, path);
        }
        close(lock);
        return path;
    }

    void Own(const std::string &path) const {
        if (geteuid() != 0)
            return;
        const passwd *user = getpwnam("postgres");
        if (user != nullptr && chown(path.c_str(), user->pw_uid, user->pw_gid) != 0)
            throw std::runtime_error("cannot hand " + path + " to postgres");
    }

    // Runs a server program (as postgres when root) in the folder; throws
    // with the server log's end when it fails.
    void Run(std::vector<std::string> args) const {
        if (geteuid() == 0)
            args.insert(args.begin(), {"/usr/sbin/runuser", "-u", "postgres", "--"});
        const pid_t child = ::quillfen::testing::start_program(args, "/dev/null", folder_);
        int status = 0;
        waitpid(child, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            std::ifstream log(folder_ + "/server.log");
            const std::string text((std::istreambuf_iterator<char>(log)), {});
            throw std::runtime_error(args[args.size() - 1] + " failed: " +
                                     text.substr(text.size() > 2000 ? text.size() - 2000 : 0));
        }
    }

    std::string folder_;
    bool temporary_ = false;
    bool running_ = false;
};

// Listens on 127.0.0.1 (a port of its own), accepts every connection and
// never writes; Close() (or the end) hangs them all up.
class SilentServer {
public:
    SilentServer() {
        listening_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (listening_ < 0 || bind(listening_, reinterpret_cast<sockaddr *>(&address), size) != 0 ||
            listen(listening_, 16) != 0 ||
            getsockname(listening_, reinterpret_cast<sockaddr *>(&address), &size) != 0)
            throw std::runtime_error("cannot listen on 127.0.0.1");
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] {
            while (!closing_) {
                pollfd ready{listening_, POLLIN, 0};
                if (poll(&ready, 1, 50) == 1)
                    if (const int taken = accept(listening_, nullptr, nullptr); taken >= 0)
                        taken_.push_back(taken);
            }
        });
    }
    ~SilentServer() { Close(); }
    SilentServer(const SilentServer &) = delete;
    SilentServer &operator=(const SilentServer &) = delete;

    int port() const { return port_; }
    // libpq's key=value words for a database there.
    std::string Conninfo(const std::string &more) const {
        return "host=127.0.0.1 port=" + std::to_string(port_) + " dbname=line user=station " + more;
    }
    void Close() {
        if (!thread_.joinable())
            return;
        closing_ = true;
        thread_.join();
        for (int taken : taken_)
            close(taken);
        close(listening_);
    }

private:
    int listening_ = -1;
    int port_ = 0;
    std::atomic<bool> closing_{false};
    std::vector<int> taken_;  // the accepting thread's until Close joined it
    std::thread thread_;
};

}  // namespace quillfen::records::testing
