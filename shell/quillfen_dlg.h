// The station's main window: the channel map, the Test and Force-stop
// buttons and the log pane, the firmware title, reconnection when a USB
// device arrives or goes away, and the About box.
#pragma once

#include "mapview/map_model.h"
#include "mapview/map_widget.h"
#include "shell/device_watcher.h"
#include "shell/log_pane.h"
#include "shell/qt_operator_panel.h"
#include "shell/records_window.h"
#include "station/station_core.h"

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
    // The window over a station core assembled from config; throws
    // AnotherStationRuns, before anything is shown, when another station
    // holds the single-instance lock (StationCore).
    explicit CQuillfenDlg(StationConfig config,
                          StationCore::Instance instance = StationCore::Instance::OnePerUser,
                          QWidget *parent = nullptr);
    ~CQuillfenDlg() override;

    // The control with that id (IDC_...), or null. Until the map is bound,
    // IDC_MAP_VIEW is its blank placeholder.
    QWidget *GetDlgItem(int id) const;
    // The area below the menu bar that the controls are laid out in.
    QWidget *ClientArea() { return &clientArea_; }
    MapUIEx &MapView() { return mapView; }
    CCXRichEditCtrl &LogPane() { return logPane; }
    StationCore &Core() { return core_; }
    RunControl &Runs() { return core_.Runs(); }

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
    StationCore core_;  // after the panel and the map model it reports to
    DeviceWatcher deviceWatcher_;
    std::unique_ptr<RecordsWindow> recordsWindow_;

    bool initialised_ = false;
    bool visibleOnce_ = false;       // the layout rule applies from the first size change once shown
    bool deviceEventDeferred_ = false;  // a device came or went during a run
    bool removalDeferred_ = false;      // one of them went
    bool runBoardRemovalDue_ = false;   // the last run found its board gone; its removal is still to come
    bool closing_ = false;
};

}  // namespace quillfen
