/*
 * Fills a dialog from two sources: the station's own store, opened for reading afresh for each
 * query, and, when an uploader was given, a line database read on a separate thread. The
 * constructor lays out the widgets and ends in Refresh, which empties the local panes and refills
 * them on the window thread. A double click on a run or a click on an alarm leads back to the
 * store through the run id or link that Refresh left in the widgets. Line results return through
 * the application's event queue, so that thread touches no widget itself.
 */
#include "shell/records_window.h"

#include "analysis/band_maps.h"
#include "analysis/node_maps.h"
#include "analysis/stats.h"
#include "line/line_store.h"
#include "line/line_view.h"
#include "line/uploader.h"
#include "mapview/band_map_paint.h"
#include "mapview/failure_map_paint.h"
#include "records/output_text.h"
#include "records/queries.h"
#include "records/store.h"
#include "records/time_text.h"
#include "sequence/operator_panel.h"
#include "sequence/run_outcome.h"
#include "shell/log_pane.h"

#include <QApplication>
#include <QHeaderView>
#include <QImage>
#include <QPixmap>
#include <QPointer>
#include <QVBoxLayout>

#include <memory>
#include <thread>
#include <utility>

namespace quillfen {
namespace {

constexpr int RECENT_RUNS = 50;
const QSize MAP_PICTURE(620, 340);

// A recorded time as the operator reads it: local time with its offset.
QString local_time(const std::string &stored) {
    return QString::fromStdString(records::time_with_zone(stored, false));
}

// Stored text for one cell or line (a record may hold control characters).
QString shown(const std::string &stored) {
    return QString::fromStdString(records::printable(stored));
}

// How the counted runs ended, each category apart, and the yields over the
// judged ones: "3 runs, 1 passed, 1 failed, 1 errors, 0 stopped, ...".
QString counts_text(const analysis::YieldCounts &c) {
    QString text = QStringLiteral("%1 runs").arg(c.runs);
    // The order here is the order in the text; a category with no runs is still written, as "0
    // stopped".
    const std::pair<RunCategory, int64_t> counts[] = {{RunCategory::Passed, c.passes},
                                                      {RunCategory::Failed, c.failures},
                                                      {RunCategory::Error, c.errors},
                                                      {RunCategory::Stopped, c.stopped},
                                                      {RunCategory::Incomplete, c.incomplete}};
    for (const auto &[category, count] : counts)
        text +=
            QStringLiteral(", %1 %2").arg(count).arg(QString::fromUtf8(category_name(category)));
    // The yields are fractions, scaled here to one decimal: 0.875 reads "87.5 %".
    return text + QStringLiteral(", yield %1 %, first-pass yield %2 %")
                      .arg(100.0 * c.Yield(), 0, 'f', 1)
                      .arg(100.0 * c.FirstPassYield(), 0, 'f', 1);
}

// A failures map across boards with its legend.
QPixmap failure_picture(const MapData &failures, int64_t runs, qreal ratio) {
    // Allocated in device pixels, then given the ratio so that painting still works in 620 x 340
    // logical units: at ratio 2 the image is 1240 x 680 and stays sharp.
    QImage picture(MAP_PICTURE * ratio, QImage::Format_RGB32);
    picture.setDevicePixelRatio(ratio);
    PaintFailureMap(&picture, failures, runs);
    return QPixmap::fromImage(picture);
}

// A node map judged by bands with its legend.
QPixmap band_picture(const BandMap &map, qreal ratio) {
    QImage picture(MAP_PICTURE * ratio, QImage::Format_RGB32);
    picture.setDevicePixelRatio(ratio);
    PaintBandMap(&picture, map);
    return QPixmap::fromImage(picture);
}

// Shared by the constructor and Refresh, which puts it back after ShowAlarmNode has changed the
// title.
const QString FAILURE_MAP_TITLE =
    QStringLiteral("Today's failures per node, UTC day (runs in which the node was out of range or never touched)");

// The active drift alarms as one line of links ("station|x|y").
QString alarms_line(const std::vector<analysis::DriftAlarm> &alarms) {
    if (alarms.empty())
        return QStringLiteral("Drift alarms: none.");
    QString line = QStringLiteral("Drift alarms (choose one to see its node): ");
    for (size_t i = 0; i < alarms.size(); ++i) {
        const analysis::DriftAlarm &a = alarms[i];
        // Carries the station name as stored, not its printable form, because ShowAlarmNode looks
        // the station up by it. Station "S1" at x 3, y 4 gives "S1|3|4", which must split into
        // exactly three parts again.
        const QString link = QStringLiteral("%1|%2|%3").arg(QString::fromStdString(a.station)).arg(a.x).arg(a.y);
        // The label renders rich text, so stored names are escaped both in the address and in the
        // visible words. The texts go in through one arg call, which keeps a percent sign in a
        // name from being taken for a placeholder.
        line += (i ? QStringLiteral(", ") : QString()) +
                QStringLiteral("<a href=\"%1\">%2 %3 %4</a>")
                    .arg(link.toHtmlEscaped(), shown(a.station).toHtmlEscaped(),
                         QString::fromStdString(analysis::node_name(a.x, a.y)),
                         QString::fromLatin1(analysis::drift_direction_name(a.direction)));
    }
    return line;
}

}  // namespace

// The uploader is borrowed, not owned, and has to outlive this window, since the timer asks it for
// news every second. The widgets are members: they are destroyed before the QDialog base, so the
// base does not delete them a second time as its children.
RecordsWindow::RecordsWindow(std::string storePath, std::string line,
                             const line::Uploader *uploader, QWidget *parent)
    : QDialog(parent),
      storePath_(std::move(storePath)),
      line_(std::move(line)),
      uploader_(uploader) {
    setWindowTitle(QStringLiteral("Records"));
    runs_.setColumnCount(4);
    runs_.setHorizontalHeaderLabels({"Started (local time)", "Label", "Verdict", "Ended at test"});
    runs_.setEditTriggers(QAbstractItemView::NoEditTriggers);
    runs_.setSelectionBehavior(QAbstractItemView::SelectRows);
    runs_.verticalHeader()->hide();
    runs_.horizontalHeader()->setStretchLastSection(true);
    connect(&runs_, &QTableWidget::cellDoubleClicked, this, [this](int row, int) { ShowRun(row); });
    mapTitle_.setText(FAILURE_MAP_TITLE);
    alarms_.setTextFormat(Qt::RichText);
    alarms_.setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    connect(&alarms_, &QLabel::linkActivated, this, [this](const QString &link) { ShowAlarmNode(link); });
    // At least 310 x 170; the picture is stretched to whatever size the label gets, without
    // keeping its proportions.
    map_.setMinimumSize(MAP_PICTURE / 2);
    map_.setScaledContents(true);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(&summary_);
    layout->addWidget(&alarms_);
    layout->addWidget(&runs_, 1);
    layout->addWidget(&mapTitle_);
    layout->addWidget(&map_, 1);
    if (uploader_ != nullptr) {
        // The line's database: what this station has not yet uploaded, why
        // (one line), today's yield per station and the line's failure map.
        lineStations_.setColumnCount(8);
        lineStations_.setHorizontalHeaderLabels({"Station", "Runs", "Passed", "Failed", "Errors",
                                                 "Stopped", "Incomplete", "First-pass yield"});
        lineStations_.setEditTriggers(QAbstractItemView::NoEditTriggers);
        lineStations_.verticalHeader()->hide();
        lineStations_.horizontalHeader()->setStretchLastSection(true);
        lineMap_.setMinimumSize(MAP_PICTURE / 2);
        lineMap_.setScaledContents(true);
        upload_.setTextInteractionFlags(Qt::TextSelectableByMouse);
        layout->addWidget(&upload_);
        layout->addWidget(&lineSummary_);
        layout->addWidget(&lineStations_, 1);
        layout->addWidget(&lineMap_, 1);
        // Only the upload state is polled. The line's counts and map cost a database read and
        // change on Refresh alone.
        uploadTimer_.setInterval(1000);
        connect(&uploadTimer_, &QTimer::timeout, this, &RecordsWindow::ShowUpload);
        uploadTimer_.start();
    }
    resize(660, uploader_ != nullptr ? 1100 : 720);
    Refresh();
}

// Does not wait for a line read still under way; its answer finds the window pointer null and is
// dropped.
RecordsWindow::~RecordsWindow() = default;

// Needs a non-null uploader: Refresh checks for one, and the timer is started only when there is
// one.
void RecordsWindow::ShowUpload() {
    const std::string error = uploader_->LastError();
    QString text = QStringLiteral("Line database %1: not yet uploaded: %2")
                       .arg(QString::fromStdString(uploader_->Line()))
                       .arg(uploader_->Pending());
    if (!error.empty())
        text += QStringLiteral("\n") + QString::fromStdString(error);
    upload_.setText(text);
}

void RecordsWindow::ReadLine() {
    // One read at a time: a Refresh during a read starts no second one, and the answer already on
    // its way fills the panes. The flag is touched on the window thread only, so it needs no lock.
    if (lineReading_)
        return;
    lineReading_ = true;
    lineSummary_.setText(QStringLiteral("Reading today's line..."));
    // The answer goes to the application object and reaches this window
    // only if it still exists.
    QPointer<RecordsWindow> window(this);
    // The connection text is copied into the thread, which therefore never reads a member of a
    // window that may be gone.
    std::thread([window, url = line_] {
        // Stays null when the read throws; that is how the queued answer tells failure from
        // success. Sharing it spares copying the result with the lambda.
        std::shared_ptr<line::LineToday> today;
        QString error;
        try {
            today = std::make_shared<line::LineToday>(line::line_today(url));
        } catch (const std::exception &e) {
            error = QString::fromUtf8(e.what());
        }
        // The pointer is tested on the thread that also destroys the window, so it cannot vanish
        // between the test and the calls below.
        QMetaObject::invokeMethod(
            qApp,
            [window, today, error] {
                if (!window)
                    return;
                // Cleared on success and failure alike; otherwise no later Refresh could read the
                // line again.
                window->lineReading_ = false;
                if (today)
                    window->ShowLine(*today);
                else
                    window->ShowLineError(error);
            },
            Qt::QueuedConnection);
    }).detach();
}

void RecordsWindow::ShowLine(const line::LineToday &line) {
    lineSummary_.setText(QStringLiteral("The line today: ") + counts_text(line.line));
    // Drops surplus rows of an earlier answer; in the rows that remain, setItem replaces and
    // deletes the old cells.
    lineStations_.setRowCount(int(line.stations.size()));
    for (int i = 0; i < int(line.stations.size()); ++i) {
        const analysis::YieldCounts &s = line.stations[size_t(i)];
        const QStringList cells = {
            shown(s.key),
            QString::number(s.runs),
            QString::number(s.passes),
            QString::number(s.failures),
            QString::number(s.errors),
            QString::number(s.stopped),
            QString::number(s.incomplete),
            QStringLiteral("%1 %").arg(100.0 * s.FirstPassYield(), 0, 'f', 1)};
        for (int c = 0; c < cells.size(); ++c)
            lineStations_.setItem(i, c, new QTableWidgetItem(cells[c]));
    }
    // Emptied first, so a day without runs or map rows does not keep showing the previous picture.
    lineMap_.clear();
    if (line.mapRuns > 0 && line.failureMap && line.failureMap->rows > 0)
        lineMap_.setPixmap(failure_picture(*line.failureMap, line.mapRuns, devicePixelRatioF()));
}

// Empties the table and map too, so that old figures do not stand beside the error.
void RecordsWindow::ShowLineError(const QString &text) {
    lineSummary_.setText(QStringLiteral("The line cannot be read: ") + text);
    lineStations_.setRowCount(0);
    lineMap_.clear();
}

void RecordsWindow::Refresh() {
    runs_.setRowCount(0);
    map_.clear();
    mapTitle_.setText(FAILURE_MAP_TITLE);
    alarms_.clear();
    // Comes before the store is opened, so the line panes are updated even when the early return
    // below is taken.
    if (uploader_ != nullptr) {
        ShowUpload();
        ReadLine();
    }
    std::unique_ptr<records::Database> db;
    try {
        db = records::open_store_for_reading(storePath_);
    } catch (const std::exception &) {
        ShowMessage(QStringLiteral("No runs recorded yet (%1).").arg(QString::fromStdString(storePath_)));
        return;
    }
    // A failure in here replaces the summary by the error, while alarms and rows already filled in
    // stay.
    try {
        // The same filter selects the runs for the counts and for the failure map below.
        const records::RunFilter today = records::today_filter();
        const analysis::YieldCounts counts =
            analysis::run_stats(*db, today, analysis::StatsGrouping::None).total;
        ShowMessage(QStringLiteral("Today (UTC day): ") + counts_text(counts));
        alarms_.setText(alarms_line(analysis::drift_alarms(*db, "", false)));

        // Not tied to today's filter: only the limit is set, so the table can list runs that the
        // counts above leave out.
        records::RunFilter recent;
        recent.limit = RECENT_RUNS;
        const std::vector<records::RunRow> rows = records::list_runs(*db, recent);
        runs_.setRowCount(int(rows.size()));
        for (int i = 0; i < int(rows.size()); ++i) {
            const records::RunRow &run = rows[size_t(i)];
            // An end test of 0 leaves the last cell blank; 7 reads "7".
            const QStringList cells = {local_time(run.startedAt), shown(run.label),
                                       shown(run.verdict),
                                       run.endTest ? QString::number(run.endTest) : QString()};
            for (int c = 0; c < cells.size(); ++c) {
                auto *item = new QTableWidgetItem(cells[c]);
                // The id travels unseen with the cell, and ShowRun takes it from column 0. It is
                // what ties a row to its run, so new columns must not displace it.
                item->setData(Qt::UserRole, QString::fromStdString(run.id));
                runs_.setItem(i, c, item);
            }
        }

        const analysis::NodeMap map =
            analysis::node_map(*db, analysis::NodeMapKind::Failures, today);
        const std::unique_ptr<MapData> failures = analysis::node_map_record(map);
        if (failures->rows > 0 && failures->cols > 0)
            map_.setPixmap(failure_picture(*failures, map.runs, devicePixelRatioF()));
    } catch (const std::exception &error) {
        ShowMessage(QStringLiteral("The records cannot be read: %1").arg(error.what()));
    }
}

// Returns null for a row without cells or a run that cannot be loaded. Loading comes before any
// widget is made, so a failure leaves no half-built window behind.
QDialog *RecordsWindow::ShowRun(int row) {
    const QTableWidgetItem *item = runs_.item(row, 0);
    if (item == nullptr)
        return nullptr;
    records::RunDetail run;
    try {
        auto db = records::open_store_for_reading(storePath_);
        run = records::load_run(*db, item->data(Qt::UserRole).toString().toStdString(), false);
    } catch (const std::exception &) {
        return nullptr;
    }
    auto *view = new QDialog(this);
    // The view deletes itself when closed, or goes with this window as its child; a caller must
    // not keep the returned pointer beyond that.
    view->setAttribute(Qt::WA_DeleteOnClose);
    view->setWindowTitle(QStringLiteral("Run %1").arg(local_time(run.run.startedAt)));
    // The report is shown as it was; its time line's zone is said above it.
    auto *zone = new QLabel(
        QStringLiteral("Started %1. The report's time line is %2.")
            .arg(local_time(run.run.startedAt),
                 QString::fromStdString(records::report_time_zone(run.report, run.run.startedAt))),
        view);
    auto *report = new CCXRichEditCtrl(view);
    report->setReadOnly(true);
    for (const records::ReportSegment &segment : run.report) {
        const TextStyle &style = text_style(segment.kind);
        report->AppendText(QString::fromStdString(segment.text), style.bold, style.italic, style.underline,
                           QColor(style.colour.r, style.colour.g, style.colour.b), style.heightTwips,
                           QString::fromLatin1(style.face));
    }
    auto *layout = new QVBoxLayout(view);
    layout->addWidget(zone);
    layout->addWidget(report);
    view->resize(560, 620);
    view->show();
    return view;
}

// Each failing path returns before the pane is changed, so the picture and title shown until then
// remain. On success the drift map stays until the next Refresh.
bool RecordsWindow::ShowAlarmNode(const QString &link) {
    const QStringList parts = link.split(QLatin1Char('|'));
    if (parts.size() != 3)
        return false;
    const std::string station = parts[0].toStdString();
    try {
        auto db = records::open_store_for_reading(storePath_);
        const analysis::DriftMap drift = analysis::drift_map(*db, station, drift_);
        // Without x lines there is no grid to draw.
        if (drift.xLines == 0)
            return false;
        BandMap map = analysis::drift_band_map(drift, station);
        map.markX = parts[1].toInt();
        map.markY = parts[2].toInt();
        map_.setPixmap(band_picture(map, devicePixelRatioF()));
        // The percent sign is passed as an argument of its own, which keeps a bare one out of the
        // pattern.
        mapTitle_.setText(QStringLiteral("Drift per node on %1 (%2 of its alarm limit used); the alarm's node %3 is framed")
                              .arg(shown(station), QStringLiteral("%"),
                                   QString::fromStdString(analysis::node_name(map.markX, map.markY))));
        return true;
    } catch (const std::exception &) {
        return false;
    }
}

void RecordsWindow::ShowMessage(const QString &text) { summary_.setText(text); }

}  // namespace quillfen
