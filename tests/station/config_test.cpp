// The station's configuration: every default without a file, the
// environment before quillfen.conf, and whatever is wrong in the file told
// in one line each with the default kept.
#include "station/station_config.h"
#include "tests/support/temp_store.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace quillfen {
namespace {

// Each test points the station's configuration lookup at a folder of its own, writes a
// quillfen.conf there when it needs one, calls read_station_config and compares the returned
// values and the problem lines. The environment is the only channel between a test and the reader,
// so SetUp has to run before the first read. GoogleTest builds a new fixture for each test, so
// none starts with another's file. The table-driven tests rewrite the same file for each case and
// read it afresh.
class StationConfigTest : public ::testing::Test {
protected:
    void SetUp() override {
        // These variables win over the file, so one left over from the shell or from an earlier
        // test in this process would hide the values a test writes.
        for (const char *name : {"QUILLFEN_STATION", "QUILLFEN_RECORDS", "QUILLFEN_LINE_DATABASE"})
            unsetenv(name);
        setenv("XDG_CONFIG_HOME", (home.folder() + "/config").c_str(), 1);
        setenv("XDG_DATA_HOME", (home.folder() + "/data").c_str(), 1);
    }
    // The path is spelled out here rather than taken from config.file, so the tests also check
    // where the reader looks.
    std::string File() const { return home.folder() + "/config/quillfen/quillfen.conf"; }
    // Replaces the whole file: the stream truncates on opening, so nothing of a previous case
    // survives. The temporary stream is closed at the end of its statement, so the text is on disk
    // before the next read.
    void Write(const std::string &text) {
        std::filesystem::create_directories(home.folder() + "/config/quillfen");
        std::ofstream(File()) << text;
    }

    records::testing::TempStore home;
};

// One byte less than the buffer is offered and the buffer starts zeroed, so the name is terminated
// even if gethostname cuts it short.
std::string host_name() {
    char name[256] = {};
    gethostname(name, sizeof name - 1);
    return name;
}

TEST_F(StationConfigTest, WithoutAFileEveryValueIsItsDefault) {
    StationConfig config = read_station_config();
    // No file exists yet. config.file still names the path that was looked at, and a missing file
    // is not reported as a problem.
    EXPECT_EQ(config.file, File());
    EXPECT_EQ(config.station.name, host_name());
    EXPECT_EQ(config.station.host, host_name());
    EXPECT_EQ(config.station.softwareVersion, "1.1.0");
    EXPECT_EQ(config.recordsPath, home.folder() + "/data/quillfen/records.sqlite");
    EXPECT_EQ(config.lineDatabase, "");
    EXPECT_FALSE(config.askLabel);
    EXPECT_TRUE(config.problems.empty());

    // Without the XDG folders, under the home folder.
    unsetenv("XDG_CONFIG_HOME");
    unsetenv("XDG_DATA_HOME");
    // With both XDG variables gone the paths derive from HOME, so it must point into the temporary
    // folder or the read would reach the real user's files.
    setenv("HOME", home.folder().c_str(), 1);
    config = read_station_config();
    EXPECT_EQ(config.file, home.folder() + "/.config/quillfen/quillfen.conf");
    EXPECT_EQ(config.recordsPath, home.folder() + "/.local/share/quillfen/records.sqlite");
}

TEST_F(StationConfigTest, TheEnvironmentComesBeforeTheFile) {
    // The sample mixes what the reader must tolerate: both comment signs, an indented comment,
    // spaces inside the section brackets and around key and value, and quotes that are stripped.
    // The database key under [window] must not be taken for the one under [line], nor be reported.
    Write(
        "; the station\n[window]\ndatabase=not this one\n\n[ line ]\n"
        "  # where the line keeps its records\n  database = \"postgresql://quill@db/line\"  \n"
        "[records]\nask_label = true\n");
    StationConfig config = read_station_config();
    EXPECT_EQ(config.lineDatabase, "postgresql://quill@db/line");
    EXPECT_TRUE(config.askLabel);
    EXPECT_TRUE(config.problems.empty());

    // The file stays in place, so these reads show precedence. QUILLFEN_STATION changes the
    // station's name only; the host remains the machine's.
    setenv("QUILLFEN_LINE_DATABASE", "postgresql://other/line", 1);
    setenv("QUILLFEN_RECORDS", "/srv/records.sqlite", 1);
    setenv("QUILLFEN_STATION", "line-7", 1);
    config = read_station_config();
    EXPECT_EQ(config.lineDatabase, "postgresql://other/line");
    EXPECT_EQ(config.recordsPath, "/srv/records.sqlite");
    EXPECT_EQ(config.station.name, "line-7");
    EXPECT_EQ(config.station.host, host_name());

    // An empty variable is as good as none.
    setenv("QUILLFEN_LINE_DATABASE", "", 1);
    EXPECT_EQ(read_station_config().lineDatabase, "postgresql://quill@db/line");
}

TEST_F(StationConfigTest, AskLabelTakesYesOrNoAndABadValueIsOneLine) {
    struct Case {
        const char *written;
        bool asked;
        bool bad;
    };
    // Case and surrounding quotes do not matter, and an empty value counts as no without a
    // problem. Of the numbers only 1 and 0 are accepted, so 2 is bad. The last row hides a
    // terminal escape sequence behind a valid word.
    const Case cases[] = {
        {"true", true, false},   {"TRUE", true, false},   {"1", true, false},
        {"yes", true, false},    {"on", true, false},     {"\"true\"", true, false},
        {"false", false, false}, {"False", false, false}, {"0", false, false},
        {"no", false, false},    {"off", false, false},   {"", false, false},
        {"maybe", false, true},  {"2", false, true},      {"true\x1b[2J", false, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.written);
        // The [line] section follows the label on purpose: a bad label must not end the reading.
        Write(std::string("[records]\nask_label=") + c.written + "\n[line]\ndatabase=db\n");
        const StationConfig config = read_station_config();
        EXPECT_EQ(config.askLabel, c.asked);
        EXPECT_EQ(config.lineDatabase, "db");  // the rest is read all the same
        if (!c.bad) {
            EXPECT_TRUE(config.problems.empty());
            continue;
        }
        // Fatal on purpose, because the next line indexes the vector.
        ASSERT_EQ(config.problems.size(), 1u);
        const std::string &said = config.problems[0];
        // rfind with position 0 can match only at the start, so this is a prefix test.
        EXPECT_EQ(said.rfind(File() + ": [records] ask_label = ", 0), 0u) << said;
        EXPECT_NE(said.find("neither true nor false; the label is not asked"), std::string::npos)
            << said;
        // The bad value is quoted in the message, yet neither a raw line break nor a raw escape
        // character may get through to whoever prints it.
        EXPECT_EQ(said.find_first_of("\n\x1b"), std::string::npos) << said;
    }
}

// Process control's baseline and guard band come from [spc]; a value that is
// no number, or settings that make no sense, are one line and the defaults stand.
TEST_F(StationConfigTest, ProcessControlSettingsAreReadAndBadOnesLeaveTheDefaults) {
    // Taken from the type itself, so the expectations follow if a default changes.
    const analysis::DriftSettings defaults;
    struct Case {
        const char *written;
        int baselineRuns;
        double guardSigmas;
        double guardCounts;
        const char *said;  // the start of the one problem after "[spc] ", or "" for none
    };
    // These settings stand or fall together: with baseline_runs = 1 and guard_sigmas = 2, the
    // valid 2 is dropped as well and all three defaults remain. 12.5 is a number but still
    // refused, since runs are counted whole.
    const Case cases[] = {
        {"", defaults.baselineRuns, defaults.guardSigmas, defaults.guardCounts, ""},
        {"baseline_runs = 200\nguard_sigmas = 2.5\nguard_counts = 150\n", 200, 2.5, 150, ""},
        {"guard_sigmas = wide\n", defaults.baselineRuns, defaults.guardSigmas,
         defaults.guardCounts, "guard_sigmas = wide is not a number"},
        {"baseline_runs = 12.5\n", defaults.baselineRuns, defaults.guardSigmas,
         defaults.guardCounts, "baseline_runs wants a whole number"},
        {"baseline_runs = 1\nguard_sigmas = 2\n", defaults.baselineRuns, defaults.guardSigmas,
         defaults.guardCounts, "baseline runs 1 is out of range"},
        {"guard_counts = -5\n", defaults.baselineRuns, defaults.guardSigmas,
         defaults.guardCounts, "guard band -5 counts is out of range"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.written);
        Write(std::string("[spc]\n") + c.written);
        const StationConfig config = read_station_config();
        EXPECT_EQ(config.drift.baselineRuns, c.baselineRuns);
        EXPECT_EQ(config.drift.guardSigmas, c.guardSigmas);
        EXPECT_EQ(config.drift.guardCounts, c.guardCounts);
        if (*c.said == '\0') {
            EXPECT_TRUE(config.problems.empty());
            continue;
        }
        ASSERT_EQ(config.problems.size(), 1u);
        EXPECT_EQ(config.problems[0].rfind(File() + ": [spc] " + c.said, 0), 0u)
            << config.problems[0];
    }
}

// The EWMA's lambda and L and the CUSUM's k and h come from [spc] too; a
// value out of its range is one line naming the setting, and that one
// setting keeps its default.
TEST_F(StationConfigTest, DriftParametersAreReadAndABadOneKeepsItsDefault) {
    const analysis::DriftParameters defaults;
    struct Case {
        const char *written;
        double lambda, width, k, h;
        const char *said;  // the start of the one problem after "[spc] ", or "" for none
    };
    // Here each setting is judged alone: ewma_lambda = 0 falls back while cusum_h = 8 beside it is
    // kept. The rows also fix the edges: lambda may be 1 but not 0, and k may be 0 but h may not.
    const Case cases[] = {
        {"", defaults.ewma.lambda, defaults.ewma.width, defaults.cusum.k, defaults.cusum.h, ""},
        {"ewma_lambda = 0.2\newma_l = 3\ncusum_k = 0\ncusum_h = 8\n", 0.2, 3, 0, 8, ""},
        {"ewma_lambda = 1\n", 1, defaults.ewma.width, defaults.cusum.k, defaults.cusum.h, ""},
        {"ewma_lambda = 0\ncusum_h = 8\n", defaults.ewma.lambda, defaults.ewma.width, defaults.cusum.k, 8,
         "ewma_lambda = 0: EWMA lambda 0 is out of range (0, 1]; the default stands"},
        {"ewma_lambda = 1.5\n", defaults.ewma.lambda, defaults.ewma.width, defaults.cusum.k,
         defaults.cusum.h, "ewma_lambda = 1.5: EWMA lambda 1.5 is out of range"},
        {"ewma_l = -1\n", defaults.ewma.lambda, defaults.ewma.width, defaults.cusum.k, defaults.cusum.h,
         "ewma_l = -1: EWMA L -1 is out of range"},
        {"cusum_k = -0.5\n", defaults.ewma.lambda, defaults.ewma.width, defaults.cusum.k,
         defaults.cusum.h, "cusum_k = -0.5: CUSUM k -0.5 is out of range"},
        {"cusum_h = 0\n", defaults.ewma.lambda, defaults.ewma.width, defaults.cusum.k, defaults.cusum.h,
         "cusum_h = 0: CUSUM h 0 is out of range"},
        {"cusum_h = high\n", defaults.ewma.lambda, defaults.ewma.width, defaults.cusum.k,
         defaults.cusum.h, "cusum_h = high is not a number"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.written);
        Write(std::string("[spc]\n") + c.written);
        const StationConfig config = read_station_config();
        const analysis::DriftParameters &p = config.drift.parameters;
        // The comparison is exact, so 0.2 read from the file must give the same double as the
        // literal in the table.
        EXPECT_EQ(p.ewma.lambda, c.lambda);
        EXPECT_EQ(p.ewma.width, c.width);
        EXPECT_EQ(p.cusum.k, c.k);
        EXPECT_EQ(p.cusum.h, c.h);
        // None of the rows sets baseline_runs, so a bad drift parameter must not disturb it.
        EXPECT_EQ(config.drift.baselineRuns, analysis::DriftSettings{}.baselineRuns);
        if (*c.said == '\0') {
            // front() is evaluated only when the expectation fails, and then the list is not
            // empty.
            EXPECT_TRUE(config.problems.empty()) << config.problems.front();
            continue;
        }
        ASSERT_EQ(config.problems.size(), 1u);
        EXPECT_EQ(config.problems[0].rfind(File() + ": [spc] " + c.said, 0), 0u) << config.problems[0];
    }
}

TEST_F(StationConfigTest, WhatCannotBeReadIsOneLineAndTheRestStands) {
    Write("[line]\ndatabase = db\nask_label\n= nothing\n[records]\nask_label = yes\n");
    StationConfig config = read_station_config();
    EXPECT_EQ(config.lineDatabase, "db");
    EXPECT_TRUE(config.askLabel);
    // Comparing the whole list also fixes the number of problems and their order, which is that of
    // the file, with lines counted from 1.
    EXPECT_EQ(config.problems, (std::vector<std::string>{
                                   File() + " line 3 is neither a [section] nor a key = value",
                                   File() + " line 4 is neither a [section] nor a key = value"}));

    // A directory in the file's place exists but cannot be read as a file. The regular file has to
    // go first, as a directory cannot be created over it.
    std::filesystem::remove(File());
    std::filesystem::create_directory(File());
    config = read_station_config();
    ASSERT_EQ(config.problems.size(), 1u);
    EXPECT_EQ(config.problems[0], File() + " cannot be read: Is a directory");
    // The yes read earlier from the removed file must not linger: an unreadable file leaves the
    // default.
    EXPECT_FALSE(config.askLabel);
}

}  // namespace
}  // namespace quillfen
