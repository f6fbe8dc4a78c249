// The Records window: what the station has recorded today (runs, passes,
// failures, first-pass yield), the recent runs (double-click one to read its
// report as the operator saw it) and today's failure map across boards.
#pragma once

#include <QDialog>
#include <QLabel>
#include <QTableWidget>

#include <string>

namespace quillfen {

class RecordsWindow : public QDialog {
    Q_OBJECT

public:
    RecordsWindow(std::string storePath, QWidget *parent = nullptr);

    // Reads the store again; the window shows what it holds now.
    void Refresh();

    QLabel *Summary() { return &summary_; }
    QTableWidget *Runs() { return &runs_; }
    QLabel *FailureMap() { return &map_; }

    // The report of the run in the table's row, in a window of its own.
    QDialog *ShowRun(int row);

private:
    void ShowMessage(const QString &text);

    const std::string storePath_;
    QLabel summary_;
    QTableWidget runs_;
    QLabel mapTitle_;
    QLabel map_;
};

}  // namespace quillfen
