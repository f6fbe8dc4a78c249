// A PostgreSQL 15 server of the test's own: initdb into a fresh folder, the
// server listening only on a Unix socket in that folder (no TCP), stopped
// and removed at the end. The server refuses to run as root, so as root it
// runs as the "postgres" user Debian's package creates. The superuser
// "postgres" connects without password; every other role by password
// (scram-sha-256), so a wrong one is refused as a real server would. The
// cluster is made once, next to the test program (pg-template), and copied
// for each server: initdb takes seconds, a copy a fraction of one.
#pragma once

#include "records/pg_db.h"

#include <fcntl.h>
#include <sys/file.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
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
        PgConnection admin(AdminUrl());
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
        const pid_t child = fork();
        if (child == 0) {
            if (chdir(folder_.c_str()) != 0)
                _exit(126);
            const int null = open("/dev/null", O_WRONLY);
            dup2(null, 1);
            dup2(null, 2);
            std::vector<char *> argv;
            for (std::string &arg : args)
                argv.push_back(arg.data());
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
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

}  // namespace quillfen::records::testing
