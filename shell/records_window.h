// The Records window: what the station has recorded today (runs, passes,
// failures, first-pass yield), its active drift alarms on one line under
// them (choose one to see its node on the station's drift map), the recent
// runs (double-click one to read its report as the operator saw it) and
// today's failure map across boards.
#pragma once

#include "analysis/drift.h"

#include <QDialog>
#include <QLabel>
#include <QTableWidget>
#include <QTimer>

#include <string>

namespace quillfen {

namespace line {
class Uploader;
struct LineToday;
}  // namespace line

class RecordsWindow : public QDialog {
    Q_OBJECT

public:
    // line: the line database's connection text; uploader: the station's
    // upload to it, or null when no line is configured (the line view is then
    // hidden).
    RecordsWindow(std::string storePath, std::string line = {},
                  const line::Uploader *uploader = nullptr, QWidget *parent = nullptr);
    ~RecordsWindow() override;

    // Reads the store again; the window shows what it holds now.
    void Refresh();
    // The EWMA and CUSUM limits the station runs with, that the drift map's
    // bands are measured against (the defaults until set).
    void SetDriftParameters(const analysis::DriftParameters &parameters) { drift_ = parameters; }

    QLabel *Summary() { return &summary_; }
    QLabel *Alarms() { return &alarms_; }
    QTableWidget *Runs() { return &runs_; }
    QLabel *FailureMap() { return &map_; }
    QLabel *Upload() { return &upload_; }
    QTableWidget *LineStations() { return &lineStations_; }

    // The report of the run in the table's row, in a window of its own.
    QDialog *ShowRun(int row);
    // The drift map of an alarm's station with its node marked, in place of
    // the failure map; link: an alarm's link in Alarms(). False when the
    // store cannot give it.
    bool ShowAlarmNode(const QString &link);

private:
    void ShowMessage(const QString &text);
    void ShowUpload();
    // Reads today's line off the window thread; the answer comes back queued.
    void ReadLine();
    void ShowLine(const line::LineToday &line);
    void ShowLineError(const QString &text);

    const std::string storePath_;
    const std::string line_;
    analysis::DriftParameters drift_;
    QLabel summary_;
    QLabel alarms_;
    QTableWidget runs_;
    QLabel mapTitle_;
    QLabel map_;

    const line::Uploader *uploader_;
    QLabel upload_;
    QLabel lineSummary_;
    QTableWidget lineStations_;
    QLabel lineMap_;
    QTimer uploadTimer_;
    bool lineReading_ = false;
};

}  // namespace quillfen
