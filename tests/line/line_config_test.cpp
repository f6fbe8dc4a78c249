// The line's connection text in either of libpq's forms: told from a
// store's path, shown and quoted in messages without its secrets (never its
// password or sslpassword), and libpq's messages on one line. (Where it is
// configured: tests/station/config_test.cpp.)
#include "line/conninfo.h"
#include "line/pg_db.h"

#include <gtest/gtest.h>

namespace quillfen::records {
namespace {

using namespace quillfen::line;

TEST(LineConnection, ToldFromAStorePath) {
    const std::pair<const char *, bool> cases[] = {
        {"postgresql://quill@db/line", true},
        {"postgres:///line?host=/run/pg", true},
        {"host=db dbname=line password=s3cret", true},
        {"  host = db dbname=line", true},
        {"service=line", true},
        {"host=db password=s3cret bogus=1", true},  // unreadable, but words all the same
        {"/var/lib/quillfen/records.sqlite", false},
        {"records.sqlite", false},
        {"/tmp/a=b/records.sqlite", false},
        {"", false},
    };
    for (const auto &[text, connection] : cases)
        EXPECT_EQ(is_connection_text(text), connection) << text;
}

TEST(LineConnection, ShownWithoutPasswordOrSslpassword) {
    const std::pair<const char *, const char *> cases[] = {
        {"postgresql://quill:s3cret@db.line.example:5432/line",
         "postgresql://quill@db.line.example:5432/line"},
        {"postgres://quill:p%40ss@db/line?sslmode=require",
         "postgres://quill@db/line?sslmode=require"},
        {"postgresql://quill@db/line", "postgresql://quill@db/line"},
        {"postgresql:///line?host=/run/pg&password=s3cret", "postgresql:///line?host=/run/pg"},
        {"postgresql:///line?password=s3cret&host=/run/pg", "postgresql:///line?host=/run/pg"},
        {"postgresql://quill@db/line?sslpassword=k3y&sslmode=verify-full",
         "postgresql://quill@db/line?sslmode=verify-full"},
        {"postgresql://quill@db/line?pass%77ord=s3cret", "postgresql://quill@db/line"},
        {"postgresql://db/line?passfile=/etc/line.pass",
         "postgresql://db/line?passfile=/etc/line.pass"},
        {"postgresql:///?service=line", "postgresql:///?service=line"},
        {"postgresql://quill:s3cr%zz@db/line", "postgresql://quill@db/line"},  // unreadable
        // Key=value words come back in libpq's order, quoted where needed.
        {"host=db dbname=line password=s3cret user=quill", "user=quill dbname=line host=db"},
        {"host=db password = 'it\\'s a \\\\ secret' user=quill", "user=quill host=db"},
        {"host=db sslpassword=k3y sslmode=require application_name='line 7'",
         "host=db application_name='line 7' sslmode=require"},
        {"host=db password=s3cret bogus=1", "(connection words libpq cannot read)"},
    };
    for (const auto &[given, shown] : cases)
        EXPECT_EQ(without_password(given), shown) << given;
}

// libpq's complaints about a text it cannot read quote it, or the token it
// stumbled on; the station's messages keep the complaint, not the secret.
TEST(LineConnection, ComplaintsAboutTheTextKeepNoSecret) {
    struct Case {
        const char *text;
        const char *secret;
        const char *said;  // what the message must still say
    };
    const Case cases[] = {
        {"postgresql://quill:s3cr%zz@db/line", "s3cr", "invalid percent-encoded token"},
        {"postgresql://quill:s3cret@[::1/line", "s3cret", "postgresql://quill@[::1/line"},
        {"postgresql://quill@db/line?sslpassword=k3y&bogus=1", "k3y", "\"bogus\""},
        {"host=db password=s3cret bogus=1", "s3cret", "invalid connection option \"bogus\""},
        {"host=db password=s3 cr3t", "cr3t", "missing \"=\" after"},
        {"host=/nonexistent dbname=line password=s3cret sslpassword=k3y", "s3cret",
         "line database dbname=line host=/nonexistent: connection to server on socket"},
    };
    for (const Case &c : cases) {
        try {
            PgConnection line(c.text);
            ADD_FAILURE() << c.text << " connected";
        } catch (const PgError &error) {
            const std::string message = error.what();
            EXPECT_EQ(message.find(c.secret), std::string::npos) << message;
            EXPECT_EQ(message.find("k3y"), std::string::npos) << message;
            EXPECT_NE(message.find(c.said), std::string::npos) << message;
            EXPECT_EQ(message.find('\n'), std::string::npos) << message;
        }
    }
}

TEST(LineConnection, LibpqMessagesOnOneLine) {
    EXPECT_EQ(one_line("connection to server on socket \"/tmp/x/.s.PGSQL.5432\" failed: FATAL:  "
                       "password authentication failed for user \"station\"\n"),
              "connection to server on socket \"/tmp/x/.s.PGSQL.5432\" failed: password "
              "authentication failed for user \"station\"");
    EXPECT_EQ(one_line("could not connect: No such file or directory\n\tIs the server running?\n"),
              "could not connect: No such file or directory; Is the server running?");
}

}  // namespace
}  // namespace quillfen::records
