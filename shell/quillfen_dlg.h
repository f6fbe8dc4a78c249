// The station's main window: the channel map, the Test and Force-stop
// buttons and the log pane, the firmware title, reconnection when a USB
// device arrives or goes away, and the About box.
#pragma once

#include "line/uploader.h"
#include "mapview/map_model.h"
#include "mapview/map_widget.h"
#include "records/recording_observer.h"
#include "sequence/run_control.h"
#include "sequence/sequence.h"
#include "sequence/station_context.h"
#include "shell/device_watcher.h"
#include "shell/log_pane.h"
#include "shell/qt_operator_panel.h"
#include "shell/records_window.h"

#include <QDialog>
#include <QIcon>
#include <QMenuBar>
#include <QPushButton>
#include <QWidget>

#include <memory>

namespace quillfen {

class CQuillfenDlg : public QDialog {
    Q_OBJECT

public:
    explicit CQuillfenDlg(StationContext &station = StationContext::instance(), QWidget *parent = nullptr);
    ~CQuillfenDlg() override;

    // The control with that id (IDC_...), or null. Until the map is bound,
    // IDC_MAP_VIEW is its blank placeholder.
    QWidget *GetDlgItem(int id) const;
    // The area below the menu bar that the controls are laid out in.
    QWidget *ClientArea() { return &clientArea_; }
    MapUIEx &MapView() { return mapView; }
    CCXRichEditCtrl &LogPane() { return logPane; }
    RunControl &Runs() { return runs_; }

    // Ends the window; a run still going is stopped first (see StopRunForClose).
    void done(int result) override;

    // Handlers.
    void OnInitDialog();
    void OnDeviceChange(DeviceEvent event);
    void OnBnClickedTest();
    void OnBnClickedForceStop();
    void OnAboutInfo();
    void OnSize();
    // The Records menu's item: the Records window, read afresh.
    void OnRecords();
    RecordsWindow *Records() { return recordsWindow_.get(); }

protected:
    void showEvent(QShowEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void RegisterDeviceNotification();
    void ShowFirmwareTitle(bool atStart);
    void SetupMapView();
    void ShowNotConnected(bool keepReport);
    // Connects afresh after a device event: the title, the connection and
    // the map follow; the log is emptied unless a finished run's report is kept.
    void Reconnect(bool keepReport);
    void OnRunEnded();
    void StopRunForClose();

    StationContext &station_;
    QIcon appIcon;
    QMenuBar menuBar_;
    QWidget clientArea_;
    MapModel mapModel_;
    QWidget mapPlaceholder_;  // the blank static the map takes over when first configured
    MapUIEx mapView;
    QPushButton testButton;
    CCXRichEditCtrl logPane;
    QPushButton forceStopButton_;
    QtOperatorPanel panel_;
    TestSequence sequence_;
    RunControl runs_;
    DeviceWatcher deviceWatcher_;
    // Every run is recorded beside the report; see records/.
    records::RecordingObserver recorder_;
    std::unique_ptr<line::Uploader> uploader_;  // with a line database configured
    std::unique_ptr<RecordsWindow> recordsWindow_;
    bool askLabel_ = false;  // ask for the board's label before each run

    bool initialised_ = false;
    bool visibleOnce_ = false;       // the layout rule applies from the first size change once shown
    bool deviceEventDeferred_ = false;  // a device came or went during a run
    bool removalDeferred_ = false;      // one of them went
    bool runBoardRemovalDue_ = false;   // the last run found its board gone; its removal is still to come
    bool closing_ = false;
};

}  // namespace quillfen
