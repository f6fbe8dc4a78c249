#include "shell/records_window.h"

#include "mapview/map_paint.h"
#include "records/node_maps.h"
#include "records/queries.h"
#include "records/stats.h"
#include "records/store.h"
#include "sequence/operator_panel.h"
#include "shell/log_pane.h"

#include <QHeaderView>
#include <QImage>
#include <QPixmap>
#include <QVBoxLayout>

namespace quillfen {
namespace {

constexpr int RECENT_RUNS = 50;
const QSize MAP_PICTURE(620, 340);

// "2026-12-13T08:15:02.123456Z" as the local time an operator reads.
QString local_time(const std::string &utc) {
    QDateTime at = QDateTime::fromString(QString::fromStdString(utc), Qt::ISODateWithMs);
    return at.isValid() ? at.toLocalTime().toString("yyyy-MM-dd HH:mm:ss") : QString::fromStdString(utc);
}

}  // namespace

RecordsWindow::RecordsWindow(std::string storePath, QWidget *parent)
    : QDialog(parent), storePath_(std::move(storePath)) {
    setWindowTitle(QStringLiteral("Records"));
    runs_.setColumnCount(4);
    runs_.setHorizontalHeaderLabels({"Started", "Label", "Verdict", "Ended at test"});
    runs_.setEditTriggers(QAbstractItemView::NoEditTriggers);
    runs_.setSelectionBehavior(QAbstractItemView::SelectRows);
    runs_.verticalHeader()->hide();
    runs_.horizontalHeader()->setStretchLastSection(true);
    connect(&runs_, &QTableWidget::cellDoubleClicked, this, [this](int row, int) { ShowRun(row); });
    mapTitle_.setText(QStringLiteral("Today's failures per node (runs in which the node was out of "
                                     "range or never touched)"));
    map_.setMinimumSize(MAP_PICTURE / 2);
    map_.setScaledContents(true);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(&summary_);
    layout->addWidget(&runs_, 1);
    layout->addWidget(&mapTitle_);
    layout->addWidget(&map_, 1);
    resize(660, 720);
    Refresh();
}

void RecordsWindow::Refresh() {
    runs_.setRowCount(0);
    map_.clear();
    std::unique_ptr<records::Database> db;
    try {
        db = records::open_store_for_reading(storePath_);
    } catch (const std::exception &) {
        ShowMessage(QStringLiteral("No runs recorded yet (%1).").arg(QString::fromStdString(storePath_)));
        return;
    }
    try {
        const records::RunFilter today = records::today_filter();
        const records::YieldCounts counts =
            records::run_stats(*db, today, records::StatsGrouping::None).total;
        ShowMessage(QStringLiteral("Today: %1 runs, %2 passed, %3 failed, first-pass yield %4 %")
                        .arg(counts.runs)
                        .arg(counts.passes)
                        .arg(counts.failures)
                        .arg(100.0 * counts.FirstPassYield(), 0, 'f', 1));

        records::RunFilter recent;
        recent.limit = RECENT_RUNS;
        const std::vector<records::RunRow> rows = records::list_runs(*db, recent);
        runs_.setRowCount(int(rows.size()));
        for (int i = 0; i < int(rows.size()); ++i) {
            const records::RunRow &run = rows[size_t(i)];
            const QStringList cells = {local_time(run.startedAt), QString::fromStdString(run.label),
                                       QString::fromStdString(run.verdict),
                                       run.endTest ? QString::number(run.endTest) : QString()};
            for (int c = 0; c < cells.size(); ++c) {
                auto *item = new QTableWidgetItem(cells[c]);
                item->setData(Qt::UserRole, QString::fromStdString(run.id));
                runs_.setItem(i, c, item);
            }
        }

        const std::unique_ptr<MapData> failures = records::node_map_record(
            records::node_map(*db, records::NodeMapKind::Failures, today));
        if (failures->rows > 0 && failures->cols > 0) {
            QImage picture(MAP_PICTURE * devicePixelRatioF(), QImage::Format_RGB32);
            picture.setDevicePixelRatio(devicePixelRatioF());
            PaintMap(&picture, *failures, MapPointer{});
            map_.setPixmap(QPixmap::fromImage(picture));
        }
    } catch (const std::exception &error) {
        ShowMessage(QStringLiteral("The records cannot be read: %1").arg(error.what()));
    }
}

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
    view->setAttribute(Qt::WA_DeleteOnClose);
    view->setWindowTitle(QStringLiteral("Run %1").arg(local_time(run.run.startedAt)));
    auto *report = new CCXRichEditCtrl(view);
    report->setReadOnly(true);
    for (const records::ReportSegment &segment : run.report) {
        const TextStyle &style = text_style(segment.kind);
        report->AppendText(QString::fromStdString(segment.text), style.bold, style.italic, style.underline,
                           QColor(style.colour.r, style.colour.g, style.colour.b), style.heightTwips,
                           QString::fromLatin1(style.face));
    }
    auto *layout = new QVBoxLayout(view);
    layout->addWidget(report);
    view->resize(560, 620);
    view->show();
    return view;
}

void RecordsWindow::ShowMessage(const QString &text) { summary_.setText(text); }

}  // namespace quillfen
