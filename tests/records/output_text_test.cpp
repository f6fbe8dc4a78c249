// Stored text and times on their way out: which labels are refused, what a
// terminal or an export gets for bytes that cannot be shown, times in local
// time or UTC with their zone, and the short run ids list prints.
#include "records/output_text.h"
#include "records/queries.h"
#include "records/time_text.h"
#include "tests/support/synthetic_run.h"
#include "tests/support/temp_store.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace quillfen::records {
namespace {

const std::string FFFD = REPLACEMENT_CHARACTER;

TEST(Labels, PrintableUtf8IsTakenAndTheRestRefusedInOneLine) {
    for (const char *good : {"PCB-2026-0815", "条码-二号", "B 17 rev. C", "Ünïcødé", ""})
        EXPECT_EQ(label_problem(good), "") << good;
    const struct {
        std::string label;
        std::string problem;
    } bad[] = {
        {"B-1\n", "the label holds a control character (U+000A at byte 4)"},
        {"B\r1", "the label holds a control character (U+000D at byte 2)"},
        {"\x1b[31mB", "the label holds a control character (U+001B at byte 1)"},
        {"B\t1", "the label holds a control character (U+0009 at byte 2)"},
        {"B\x7f", "the label holds a control character (U+007F at byte 2)"},
        {"B\xc2\x85", "the label holds a control character (U+0085 at byte 2)"},  // C1 NEL
        {"B\xff", "the label is not valid UTF-8 (byte 0xff at byte 2)"},
        {"\xc0\xaf", "the label is not valid UTF-8 (byte 0xc0 at byte 1)"},          // overlong "/"
        {"\xed\xa0\x80", "the label is not valid UTF-8 (byte 0xed at byte 1)"},      // a surrogate
        {"\xf4\x90\x80\x80", "the label is not valid UTF-8 (byte 0xf4 at byte 1)"},  // > U+10FFFF
        {"条\xe7\xa0", "the label is not valid UTF-8 (byte 0xe7 at byte 4)"},        // cut short
    };
    for (const auto &c : bad)
        EXPECT_EQ(label_problem(c.label), c.problem) << printable(c.label);
}

TEST(OutputText, InvalidBytesBecomeReplacementsAndControlsEscapes) {
    EXPECT_EQ(valid_utf8("ok 条码"), "ok 条码");
    EXPECT_EQ(valid_utf8("a\xff\xfe"
                         "b"),
              "a" + FFFD + FFFD + "b");
    EXPECT_EQ(valid_utf8("\xe6\x9d"), FFFD + FFFD);  // a character cut short
    EXPECT_EQ(valid_utf8("\xed\xa0\x80"), FFFD + FFFD + FFFD);
    EXPECT_EQ(valid_utf8("a\x1b"
                         "b"),
              "a\x1b"
              "b");  // valid, so kept

    EXPECT_EQ(printable("B-1\n\x1b[31mred\r\t\x7f\xc2\x85\xff"),
              "B-1\\n\\x1b[31mred\\r\\t\\x7f\\x85" + FFFD);
    EXPECT_EQ(printable("1.通过\r\n\r\nx\x1b\n", true), "1.通过\r\n\r\nx\\x1b\n");
    EXPECT_EQ(printable("lone\rcr", true), "lone\\rcr");
}

TEST(OutputText, WidthsCountTerminalColumns) {
    EXPECT_EQ(display_width("B-17"), 4);
    EXPECT_EQ(display_width("条码-二号"), 9);
    EXPECT_EQ(display_width("ＡＢ"), 4);       // full-width forms
    EXPECT_EQ(display_width("e\xcc\x81"), 1);  // e and a combining acute
    EXPECT_EQ(cut_to_width("line-7-assembly", 8), "line-7-…");
    EXPECT_EQ(cut_to_width("条码-二号", 6), "条码-…");
    EXPECT_EQ(cut_to_width("条码二号", 6), "条码…");  // a wide character never half shown
    EXPECT_EQ(cut_to_width("short", 8), "short");
    EXPECT_EQ(pad_to_width("条码", 6), "条码  ");
    EXPECT_EQ(pad_to_width("7", 3, true), "  7");
}

class ZoneTest : public ::testing::Test {
protected:
    static void Zone(const char *tz) {
        setenv("TZ", tz, 1);
        tzset();
    }
};

TEST_F(ZoneTest, StoredTimesAreShownInLocalTimeOrUtcWithTheirZone) {
    Zone("Europe/Berlin");
    EXPECT_EQ(time_with_zone("2024-05-01T08:30:00.123456Z", false), "2024-05-01 10:30:00 +02:00");
    EXPECT_EQ(time_with_zone("2024-01-15T08:30:00.123456Z", false), "2024-01-15 09:30:00 +01:00");
    EXPECT_EQ(time_with_zone("2024-05-01T08:30:00.123456Z", true), "2024-05-01 08:30:00 UTC");
    Zone("America/St_Johns");
    EXPECT_EQ(time_with_zone("2024-01-01T00:00:00Z", false), "2023-12-31 20:30:00 -03:30");
    EXPECT_EQ(zone_name(shown_time("2024-01-01T00:00:00Z", false).offset, false), "UTC-03:30");
    // Not a time: shown as it is, printable, and without a zone.
    EXPECT_EQ(time_with_zone("yesterday\x1b", false), "yesterday\\x1b");
    EXPECT_EQ(time_with_zone("2024-02-30T08:00:00Z", false), "2024-02-30T08:00:00Z");

    EXPECT_EQ(iso_time_with_offset("2024-05-01T08:30:00.123456Z"),
              "2024-05-01T08:30:00.123456+00:00");
    EXPECT_EQ(iso_time_with_offset(""), "");
    EXPECT_EQ(iso_time_with_offset("bad\xff"), "bad" + FFFD);
}

// The report's time line is the station's local time when it ran: its zone
// is the difference from the recorded start, whatever zone reads it now.
TEST_F(ZoneTest, TheReportTimeLinesZoneComesFromTheRecordedStart) {
    Zone("UTC");
    const std::string line = "[此次样品测试时间是: 2024年05月01日 - 08时30分00秒]\r\n\r\n";
    EXPECT_EQ(report_time_offset(line, "2024-05-01T08:29:59.900000Z"), 0L);
    EXPECT_EQ(report_time_offset(line, "2024-05-01T00:30:00.200000Z"), 8 * 3600L);
    EXPECT_EQ(report_time_offset(line, "2024-05-01T03:00:00.000000Z"), 5 * 3600L + 1800);
    EXPECT_EQ(report_time_offset(line, "2024-05-01T13:30:00.000000Z"), -5 * 3600L);
    EXPECT_EQ(report_time_offset(line, "2024-05-01T08:20:00Z"),
              std::nullopt);  // not the same moment
    EXPECT_EQ(report_time_offset(line, "2024-04-29T08:30:00Z"), std::nullopt);  // beyond any zone
    EXPECT_EQ(report_time_offset("[other]\r\n", "2024-05-01T08:30:00Z"), std::nullopt);

    const std::vector<ReportSegment> report = {{0, TextKind::Header, line},
                                               {1, TextKind::Heading, "1.测试1\r\n"}};
    EXPECT_EQ(report_time_zone(report, "2024-05-01T00:30:00.2Z"),
              "the station's local time, UTC+08:00");
    EXPECT_EQ(report_time_zone({}, "2024-05-01T00:30:00.2Z"), "the station's local time");
}

// Ids as list prints them: eight characters, more where another run shares
// them, never ending on a dash; every one finds its run again.
TEST(ShortRunIds, AreTheShortestUniqueStarts) {
    testing::TempStore store;
    {
        RecordingObserver observer(store.path(), testing::TempStore::station());
        for (unsigned seed = 1; seed <= 4; ++seed)
            testing::play(observer, testing::make_run(seed));
    }
    {
        // Three of them share their first eight characters, two of those more.
        Database db(store.path(), false);
        const char *ids[] = {"3f2a9c1e-0000-4000-8000-000000000001",
                             "3f2a9c1e-0000-4000-8000-000000000002",
                             "3f2a9c1f-0000-4000-8000-000000000003"};
        std::vector<std::string> old;
        Statement select = db.Prepare("SELECT id FROM runs ORDER BY started_at LIMIT 3");
        while (select.Step())
            old.push_back(select.Text(0));
        for (size_t i = 0; i < old.size(); ++i)
            db.Prepare("UPDATE runs SET id = ? WHERE id = ?").Bind(1, ids[i]).Bind(2, old[i]).Run();
    }
    auto db = open_store_for_reading(store.path());
    std::vector<std::string> ids;
    for (const RunRow &run : list_runs(*db, {}))
        ids.push_back(run.id);
    const std::vector<std::string> shown = short_run_ids(*db, ids);
    ASSERT_EQ(shown.size(), 4u);
    EXPECT_EQ(shown[1], "3f2a9c1f");
    EXPECT_EQ(shown[2], "3f2a9c1e-0000-4000-8000-000000000002");
    EXPECT_EQ(shown[3], "3f2a9c1e-0000-4000-8000-000000000001");
    EXPECT_EQ(shown[0].size(), 8u);
    for (size_t i = 0; i < ids.size(); ++i)
        EXPECT_EQ(resolve_run_id(*db, shown[i]), ids[i]);
    EXPECT_THROW(resolve_run_id(*db, "3f2a9c1e"), std::runtime_error);
    EXPECT_THROW(resolve_run_id(*db, "3f2a\xff"), std::runtime_error);
}

}  // namespace
}  // namespace quillfen::records
