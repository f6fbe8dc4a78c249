// The window's records: a run pressed through the Test button is in the
// Records window with its report as the log showed it; a store that cannot be
// written is told once in a message box and the line keeps testing; the
// optional label prompt ties the record to the board.
#include "analysis/drift_keeper.h"
#include "mapview/band_map_paint.h"
#include "mapview/map_geometry.h"
#include "records/queries.h"
#include "records/recording_observer.h"
#include "records/store.h"
#include "tests/support/synthetic_run.h"
#include "tests/support/temp_store.h"
#include "tests/support/pg_server.h"
#include "tests/shell/window_fixture.h"
#include "tests/support/expected_report.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QInputDialog>
#include <QLabel>
#include <QMessageBox>
#include <QTimer>

#include <ctime>

#include <gtest/gtest.h>

using namespace quillfen;
using namespace std::chrono_literals;
using quillfen::testing::MainWindowTest;
using quillfen::testing::Pause;
using quillfen::testing::Shown;

namespace {

using quillfen::testing::expected::VERDICT;
using quillfen::testing::quick_finger;

class RecordsWindowTest : public MainWindowTest {
protected:
    void RunToTheEnd() {
        Press(IDC_BTN_TEST);
        ASSERT_TRUE(WaitFor(
            "the run to end with the verdict",
            [&] { return !window->Runs().IsRunning() && LogHas(VERDICT); }, 120s));
    }
    // Answers every modal box that opens (message boxes, the label prompt)
    // and keeps what each said.
    void AnswerBoxes(const QString &label = QString()) {
        answer = label;
        answering.setInterval(20);
        QObject::connect(&answering, &QTimer::timeout, [this] {
            QWidget *modal = QApplication::activeModalWidget();
            if (auto *box = qobject_cast<QMessageBox *>(modal)) {
                boxes << box->text();
                box->accept();
            } else if (auto *prompt = qobject_cast<QInputDialog *>(modal)) {
                prompt->setTextValue(answer);
                prompt->accept();
            }
        });
        answering.start();
    }
    void AskForLabels() {
        qputenv("XDG_CONFIG_HOME", config.path().toUtf8());
        QDir().mkpath(config.filePath(QStringLiteral("quillfen")));
        QFile settings(config.filePath(QStringLiteral("quillfen/quillfen.conf")));
        ASSERT_TRUE(settings.open(QIODevice::WriteOnly));
        settings.write("[records]\nask_label=true\n");
    }
    QTimer answering;
    QString answer;  // what the label prompt is answered with
    QStringList boxes;
    QTemporaryDir config;
};

// A station whose node (3, 40) drifted: its alarm on one line under today's
// figures; choosing it shows the station's drift map with that node framed.
TEST(RecordsWindowAlarms, ActiveAlarmsOnOneLineAndChoosingOneShowsItsNode) {
    quillfen::testing::Application();
    records::testing::TempStore store;
    {
        analysis::DriftSettings settings;
        settings.baselineRuns = 30;
        analysis::DriftKeeper keeper(settings);
        records::RecordingObserver recorder(store.path(), records::testing::TempStore::station("line-1"));
        recorder.SetAfterRun(&keeper);
        for (int i = 0; i < 36; ++i) {
            records::testing::SyntheticRun run = records::testing::make_run(unsigned(i + 1));
            for (FrameRecord &frame : run.frames)
                if (frame.kind == "raw") {
                    for (int n = 0; n < MATRIX_NODES; ++n)
                        frame.values[size_t(n)] = int16_t(15500 + n % 97 * 3 + (i % 2 ? 10 : -10));
                    frame.values[3 * MATRIX_Y_LINES + 40] += i >= 30 ? 80 : 0;
                }
            records::testing::play(recorder, run);
        }
    }
    RecordsWindow records(store.path());
    const QString line = records.Alarms()->text();
    EXPECT_TRUE(line.startsWith(QStringLiteral("Drift alarms (choose one to see its node): "))) << line;
    EXPECT_TRUE(line.contains(QStringLiteral(">line-1 Tx=40,Rx=3 up</a>"))) << line;

    EXPECT_FALSE(records.ShowAlarmNode(QStringLiteral("nonsense")));
    ASSERT_TRUE(records.ShowAlarmNode(QStringLiteral("line-1|3|40")));
    const QImage map = records.FailureMap()->pixmap().toImage();
    ASSERT_FALSE(map.isNull());
    // The alarm's node in the alarm band; a quiet node calm.
    const Rgb alarm = band_colour(NodeBand::Alarm), calm = band_colour(NodeBand::Calm);
    const MapGeometry geometry = map_geometry(map.width(), map.height() - LEGEND_STRIP_HEIGHT, 52, 32);
    auto cell = [&](int x, int y) {  // the bottom right, away from the figure and the frame
        const PixelRect inner = cell_inner_rect(geometry, y, x);
        return map.pixelColor(inner.right - 4, inner.bottom - 4);
    };
    EXPECT_EQ(cell(3, 40), QColor(alarm.r, alarm.g, alarm.b));
    EXPECT_EQ(cell(0, 0), QColor(calm.r, calm.g, calm.b));

    // A store without alarms says so.
    records::testing::TempStore quiet;
    {
        records::RecordingObserver recorder(quiet.path(), records::testing::TempStore::station("line-2"));
        records::testing::play(recorder, records::testing::make_run(1));
    }
    EXPECT_EQ(RecordsWindow(quiet.path()).Alarms()->text(), QStringLiteral("Drift alarms: none."));
}

// Times in local time with their offset; the report's own time line as the
// log showed it, its zone said above it.
TEST_F(RecordsWindowTest, ARunIsListedWithTheReportTheLogShowed) {
    qputenv("TZ", "Asia/Shanghai");
    tzset();
    Open(quick_finger());
    RunToTheEnd();
    window->OnRecords();
    RecordsWindow *records = window->Records();
    ASSERT_NE(records, nullptr);
    EXPECT_TRUE(records->isVisible());
    EXPECT_TRUE(records->Summary()->text().startsWith(
        QStringLiteral("Today (UTC day): 1 runs, 1 passed, 0 failed")))
        << records->Summary()->text().toStdString();
    ASSERT_EQ(records->Runs()->rowCount(), 1);
    EXPECT_TRUE(records->Runs()->item(0, 0)->text().endsWith(QStringLiteral(" +08:00")))
        << records->Runs()->item(0, 0)->text().toStdString();
    EXPECT_EQ(records->Runs()->item(0, 2)->text(), QStringLiteral("pass"));
    EXPECT_EQ(records->Runs()->item(0, 3)->text(), QStringLiteral("7"));
    EXPECT_FALSE(records->FailureMap()->pixmap().isNull());

    QDialog *report = records->ShowRun(0);
    ASSERT_NE(report, nullptr);
    auto *text = report->findChild<CCXRichEditCtrl *>();
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->toPlainText(), Log());
    auto *zone = report->findChild<QLabel *>();
    ASSERT_NE(zone, nullptr);
    EXPECT_TRUE(zone->text().endsWith(
        QStringLiteral("The report's time line is the station's local time, UTC+08:00.")))
        << zone->text().toStdString();
}

TEST_F(RecordsWindowTest, AStoreThatCannotBeWrittenIsToldOnceAndTheLineKeepsTesting) {
    QTemporaryDir folder;
    QFile blocker(folder.filePath(QStringLiteral("file")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    qputenv("QUILLFEN_RECORDS", folder.filePath(QStringLiteral("file/records.sqlite")).toUtf8());
    Open(quick_finger());
    AnswerBoxes();
    RunToTheEnd();
    ASSERT_TRUE(WaitFor(
        "a message box", [&] { return !boxes.isEmpty(); }, 5s));
    RunToTheEnd();
    Pause(200ms);  // time for a second box, which must not come
    ASSERT_EQ(boxes.size(), 1) << boxes.join('|').toStdString();
    EXPECT_TRUE(boxes[0].startsWith(QStringLiteral("records could not be written"))) << boxes[0].toStdString();
    EXPECT_TRUE(LogHas(VERDICT));
}

TEST_F(RecordsWindowTest, TheLabelPromptTiesTheRecordToTheBoard) {
    AskForLabels();
    Open(quick_finger());
    AnswerBoxes(QStringLiteral("  PCB-2026-0815 "));
    RunToTheEnd();

    auto db = records::open_store_for_reading(window->Core().Config().recordsPath);
    const auto runs = records::list_runs(*db, {});
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].label, "PCB-2026-0815");
    EXPECT_EQ(runs[0].verdict, "pass");
}

// A label that would break the records' output is refused in one line and
// no run starts; a label already stored with such bytes is shown escaped.
TEST_F(RecordsWindowTest, ALabelThatWouldBreakTheRecordsIsRefused) {
    AskForLabels();
    Open(quick_finger());
    AnswerBoxes(QString::fromUtf8("PCB-7\x1b[31m"));
    Press(IDC_BTN_TEST);
    ASSERT_TRUE(WaitFor(
        "the label's refusal", [&] { return !boxes.isEmpty(); }, 5s));
    EXPECT_EQ(boxes, QStringList{QStringLiteral(
                         "the label holds a control character (U+001B at byte 6); scan it again")});
    EXPECT_FALSE(window->Runs().IsRunning());
    EXPECT_FALSE(QFile::exists(QString::fromStdString(window->Core().Config().recordsPath)));

    answer = QStringLiteral("PCB-7");
    RunToTheEnd();
    auto db = records::open_store_for_reading(window->Core().Config().recordsPath);
    const auto runs = records::list_runs(*db, {});
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].label, "PCB-7");

    records::Database(window->Core().Config().recordsPath, false)
        .Prepare("UPDATE runs SET label = ?")
        .Bind(1, std::string("PCB-7\n\x1b[2J\xff"))
        .Run();
    window->OnRecords();
    EXPECT_EQ(window->Records()->Runs()->item(0, 1)->text(),
              QStringLiteral("PCB-7\\n\\x1b[2J\uFFFD"));
}

// With the line's database configured: a wrong password is one clear line in
// the Records window (without the password) and the line keeps testing; with
// the right one the run reaches the line and the line view shows it.
TEST_F(RecordsWindowTest, TheLineViewShowsTheUploadAndTheLinesDay) {
    const std::string missing = records::testing::PgServer::Missing();
    if (!missing.empty())
        GTEST_SKIP() << missing;
    records::testing::PgServer server;
    server.CreateLine("station", "right-secret", "line");

    qputenv("QUILLFEN_LINE_DATABASE", server.Url("station", "wrong-secret").c_str());
    Open(quick_finger());
    RunToTheEnd();
    window->OnRecords();
    RecordsWindow *records = window->Records();
    ASSERT_TRUE(WaitFor(
        "the upload line to name the password",
        [&] { return records->Upload()->text().contains(QStringLiteral("password")); }, 20s))
        << records->Upload()->text().toStdString();
    const QStringList lines = records->Upload()->text().split('\n');
    EXPECT_EQ(lines.size(), 2) << records->Upload()->text().toStdString();
    EXPECT_TRUE(lines[0].endsWith(QStringLiteral("not yet uploaded: 1"))) << lines[0].toStdString();
    EXPECT_FALSE(records->Upload()->text().contains(QStringLiteral("wrong-secret")));
    EXPECT_TRUE(LogHas(VERDICT));
    window.reset();

    // The same station with the right password uploads the run it kept.
    qputenv("QUILLFEN_LINE_DATABASE", server.Url("station", "right-secret").c_str());
    OpenWindow();
    window->OnRecords();
    records = window->Records();
    ASSERT_TRUE(WaitFor(
        "every run uploaded",
        [&] { return records->Upload()->text().endsWith(QStringLiteral("not yet uploaded: 0")); },
        20s))
        << records->Upload()->text().toStdString();
    records->Refresh();
    ASSERT_TRUE(WaitFor(
        "the line view's one station", [&] { return records->LineStations()->rowCount() == 1; },
        20s));
    EXPECT_EQ(records->LineStations()->item(0, 1)->text(), QStringLiteral("1"));
    EXPECT_EQ(records->LineStations()->item(0, 2)->text(), QStringLiteral("1"));
}

}  // namespace
