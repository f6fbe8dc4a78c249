// The line's connection text as the station shows and logs it (never with
// its password), libpq's messages on one line, and the INI file it is
// configured in.
#include "records/line_store.h"
#include "records/pg_db.h"
#include "tests/support/temp_store.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

namespace quillfen::records {
namespace {

TEST(LineConnection, ShownWithoutItsPassword) {
    const std::pair<const char *, const char *> cases[] = {
        {"postgresql://quill:s3cret@db.line.example:5432/line", "postgresql://quill@db.line.example:5432/line"},
        {"postgres://quill:p%40ss@db/line?sslmode=require", "postgres://quill@db/line?sslmode=require"},
        {"postgresql://quill@db/line", "postgresql://quill@db/line"},
        {"postgresql:///line?host=/run/pg&password=s3cret", "postgresql:///line?host=/run/pg"},
        {"postgresql:///line?password=s3cret&host=/run/pg", "postgresql:///line?host=/run/pg"},
        {"postgresql://db/line?passfile=/etc/line.pass", "postgresql://db/line?passfile=/etc/line.pass"},
        {"postgresql:///?service=line", "postgresql:///?service=line"},
        {"host=db dbname=line password=s3cret user=quill", "host=db dbname=line user=quill"},
        {"host=db password = 'it\\'s a \\\\ secret' user=quill", "host=db user=quill"},
    };
    for (const auto &[given, shown] : cases)
        EXPECT_EQ(without_password(given), shown) << given;
}

TEST(LineConnection, LibpqMessagesOnOneLine) {
    EXPECT_EQ(one_line("connection to server on socket \"/tmp/x/.s.PGSQL.5432\" failed: FATAL:  "
                       "password authentication failed for user \"station\"\n"),
              "connection to server on socket \"/tmp/x/.s.PGSQL.5432\" failed: password "
              "authentication failed for user \"station\"");
    EXPECT_EQ(one_line("could not connect: No such file or directory\n\tIs the server running?\n"),
              "could not connect: No such file or directory; Is the server running?");
}

TEST(LineConnection, ConfiguredByVariableOrQuillfenConf) {
    testing::TempStore folder;
    std::filesystem::create_directories(folder.folder() + "/quillfen");
    std::ofstream(folder.folder() + "/quillfen/quillfen.conf")
        << "; the station\n[window]\ndatabase=not this one\n\n[ line ]\n"
           "  # where the line keeps its records\n  database = \"postgresql://quill@db/line\"  \n";
    setenv("XDG_CONFIG_HOME", folder.folder().c_str(), 1);
    unsetenv("QUILLFEN_LINE_DATABASE");
    EXPECT_EQ(line_database(), "postgresql://quill@db/line");
    setenv("QUILLFEN_LINE_DATABASE", "postgresql://other/line", 1);
    EXPECT_EQ(line_database(), "postgresql://other/line");
    unsetenv("QUILLFEN_LINE_DATABASE");
    setenv("XDG_CONFIG_HOME", (folder.folder() + "/nowhere").c_str(), 1);
    EXPECT_EQ(line_database(), "");
}

}  // namespace
}  // namespace quillfen::records
