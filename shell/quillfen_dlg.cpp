#include "shell/quillfen_dlg.h"

#include "access/bridge.h"
#include "records/output_text.h"
#include "shell/about_dlg.h"
#include "shell/dialog_units.h"
#include "shell/resource_ids.h"
#include "shell/window_titles.h"

#include <QAction>
#include <QCoreApplication>
#include <QDir>
#include <QInputDialog>
#include <QMenu>
#include <QMessageBox>
#include <QResizeEvent>
#include <QShowEvent>

#include <chrono>

// The pictures are compiled into a static library: register them before use.
static QIcon LoadAppIcon() {
    Q_INIT_RESOURCE(quillfen);
    return QIcon(quillfen::APP_ICON_PATH);
}

namespace quillfen {
namespace {

// The window template, in dialog units: the client area and each control.
const QSize TEMPLATE_CLIENT(354, 341);
const QRect TEMPLATE_TEST_BUTTON(6, 198, 282, 30);
const QRect TEMPLATE_MAP_VIEW(6, 6, 342, 186);
const QRect TEMPLATE_LOG_PANE(6, 234, 342, 102);
const QRect TEMPLATE_FORCE_STOP_BUTTON(294, 198, 54, 30);

constexpr int DIALOG_FONT_POINTS = 9;
constexpr std::chrono::milliseconds CLOSE_WAIT_SLICE(10);

void PlaceFromTemplate(QWidget *control, int id, const QRect &dlu) {
    control->setProperty("controlId", id);
    control->setGeometry(DluToPixels(dlu));
}

}  // namespace

CQuillfenDlg::CQuillfenDlg(StationConfig config, StationCore::Instance instance, QWidget *parent)
    : QDialog(parent, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint),
      appIcon(LoadAppIcon()),
      menuBar_(this),
      clientArea_(this),
      mapPlaceholder_(&clientArea_),
      mapView(&mapModel_, &clientArea_),
      testButton(QStringLiteral("测试"), &clientArea_),
      logPane(&clientArea_),
      forceStopButton_(QStringLiteral("强制终止测试"), &clientArea_),
      panel_(&logPane, &testButton),
      core_(std::move(config), panel_, mapModel_, instance),
      deviceWatcher_(this) {
    setWindowTitle(QStringLiteral("Quillfen"));
    QFont dialogFont = font();
    dialogFont.setPointSize(DIALOG_FONT_POINTS);
    setFont(dialogFont);

    QMenu *about = menuBar_.addMenu(QStringLiteral("&About"));
    QAction *info = about->addAction(QStringLiteral("&Info"));
    info->setProperty("commandId", ID_MENU_ABOUT_INFO);
    connect(info, &QAction::triggered, this, &CQuillfenDlg::OnAboutInfo);
    QMenu *recordsMenu = menuBar_.addMenu(QStringLiteral("Records"));
    connect(recordsMenu->addAction(QStringLiteral("&Records...")), &QAction::triggered, this,
            &CQuillfenDlg::OnRecords);

    // The controls start where the template puts them; the pixel layout
    // rule takes over at the first size change of the shown window.
    PlaceFromTemplate(&testButton, IDC_BTN_TEST, TEMPLATE_TEST_BUTTON);
    PlaceFromTemplate(&mapPlaceholder_, IDC_MAP_VIEW, TEMPLATE_MAP_VIEW);
    PlaceFromTemplate(&mapView, IDC_MAP_VIEW, TEMPLATE_MAP_VIEW);
    PlaceFromTemplate(&logPane, IDC_LOG_PANE, TEMPLATE_LOG_PANE);
    PlaceFromTemplate(&forceStopButton_, IDC_BTN_FORCE_STOP, TEMPLATE_FORCE_STOP_BUTTON);
    mapView.hide();  // until it takes the placeholder's place
    setTabOrder(&testButton, &logPane);
    setTabOrder(&logPane, &forceStopButton_);
    // Enter presses the focused button, or else the Test button (a no-op
    // while it is disabled); Qt would otherwise make Force stop the
    // dialog's default, and Enter during a run would stop it.
    testButton.setDefault(true);

    const QSize client = DluToPixels(TEMPLATE_CLIENT);
    resize(client.width(), client.height() + menuBar_.sizeHint().height());

    connect(&testButton, &QPushButton::clicked, this, &CQuillfenDlg::OnBnClickedTest);
    connect(&forceStopButton_, &QPushButton::clicked, this, &CQuillfenDlg::OnBnClickedForceStop);
    connect(&deviceWatcher_, &DeviceWatcher::deviceChanged, this, &CQuillfenDlg::OnDeviceChange);
    // Records never hold the line up: a store that cannot be written is told
    // once (the recorder tries again at each run) and the run goes on.
    if (records::RecordingObserver *recorder = core_.Recorder()) {
        recorder->SetErrorCallback([this](const std::string &message) {
            const QString text = QString::fromStdString(message);
            QMetaObject::invokeMethod(
                this,
                [this, text] { QMessageBox::warning(this, QStringLiteral("Quillfen"), text); },
                Qt::QueuedConnection);
        });
    }

    // The handler runs on the worker, which must not wait for this thread.
    core_.Runs().SetRunEndedHandler([this] {
        QMetaObject::invokeMethod(
            this, [this] { OnRunEnded(); }, Qt::QueuedConnection);
    });
}

CQuillfenDlg::~CQuillfenDlg() {
    if (!closing_)
        StopRunForClose();
}

QWidget *CQuillfenDlg::GetDlgItem(int id) const {
    switch (id) {
    case IDC_BTN_TEST:
        return const_cast<QPushButton *>(&testButton);
    case IDC_MAP_VIEW:
        return mapView.attached() ? static_cast<QWidget *>(const_cast<MapUIEx *>(&mapView))
                                  : const_cast<QWidget *>(&mapPlaceholder_);
    case IDC_LOG_PANE:
        return const_cast<CCXRichEditCtrl *>(&logPane);
    case IDC_BTN_FORCE_STOP:
        return const_cast<QPushButton *>(&forceStopButton_);
    default:
        return nullptr;
    }
}

void CQuillfenDlg::showEvent(QShowEvent *event) {
    QDialog::showEvent(event);
    if (!initialised_) {
        initialised_ = true;
        OnInitDialog();
    }
}

void CQuillfenDlg::OnInitDialog() {
    setWindowIcon(appIcon);
    RegisterDeviceNotification();
    if (core_.Context().Connect() == RESULT_OK) {
        ShowFirmwareTitle(true);
        SetupMapView();
        logPane.ClearLog();
    } else {
        ShowNotConnected(false);
    }
    testButton.setFocus();
}

void CQuillfenDlg::RegisterDeviceNotification() {
    if (!deviceWatcher_.Start()) {
        QMessageBox box(QMessageBox::Warning, QString(), QStringLiteral("RegisterDeviceNotification   failed"));
        box.exec();
    }
}

void CQuillfenDlg::ShowFirmwareTitle(bool atStart) {
    const InfoBlock &info = *core_.Context().Device()->info;
    setWindowTitle(atStart ? FirmwareTitleAtStart(info) : FirmwareTitleOnDeviceChange(info));
}

void CQuillfenDlg::SetupMapView() {
    if (!mapView.attached()) {
        // The map takes over the placeholder's place.
        mapView.setGeometry(mapPlaceholder_.geometry());
        mapPlaceholder_.hide();
        mapView.show();
    }
    const InfoBlock &info = *core_.Context().Device()->info;
    mapView.Configure(info.matrix_x_size, info.matrix_y_size);
}

void CQuillfenDlg::ShowNotConnected(bool keepReport) {
    setWindowTitle(NotConnectedTitle());
    mapModel_.SetSize(0, 0);
    if (!keepReport)
        logPane.ClearLog();
    panel_.EnableTestButton(true);
}

void CQuillfenDlg::OnDeviceChange(DeviceEvent event) {
    // Arrival and removal alike make a fresh connect. Not while a run uses
    // the device: a new connect would close it under the worker.
    if (closing_)
        return;
    if (Runs().IsRunning()) {
        deviceEventDeferred_ = true;
        removalDeferred_ = removalDeferred_ || event == DeviceEvent::RemoveComplete;
        return;
    }
    // The removal of the board the last run found gone happened during that
    // run, though it often reaches this thread only after the run's end.
    const bool runBoardRemoved = event == DeviceEvent::RemoveComplete &&
                                 (runBoardRemovalDue_ || bridge_is_gone(core_.Context().Device()));
    runBoardRemovalDue_ = false;
    Reconnect(runBoardRemoved);
}

void CQuillfenDlg::OnRunEnded() {
    if (closing_ || Runs().IsRunning())
        return;
    // A run that found its board unplugged usually ends before the removal
    // reaches this thread; that removal happened during the run all the same.
    const bool boardGone = bridge_is_gone(core_.Context().Device());
    if (!deviceEventDeferred_ && !boardGone)
        return;
    runBoardRemovalDue_ = boardGone && !removalDeferred_;
    deviceEventDeferred_ = false;
    removalDeferred_ = false;
    // Handled when it came, the event would have emptied the log before the
    // run's last lines: its fail line or verdict must stay on screen.
    Reconnect(true);
}

void CQuillfenDlg::Reconnect(bool keepReport) {
    if (core_.Context().Connect() != RESULT_OK) {
        ShowNotConnected(keepReport);
        return;
    }
    ShowFirmwareTitle(false);
    // The run's marks stay with its report while the map still fits the board.
    const InfoBlock &info = *core_.Context().Device()->info;
    const bool mapFits = mapView.attached() && mapModel_.Rows() == info.matrix_x_size &&
                         mapModel_.Cols() == info.matrix_y_size;
    if (!(keepReport && mapFits))
        SetupMapView();
    if (!keepReport)
        logPane.ClearLog();
}

void CQuillfenDlg::OnBnClickedTest() {
    if (core_.Config().askLabel && core_.Recorder() != nullptr && !Runs().IsRunning()) {
        // A barcode scanner types the label into the prompt and presses Enter.
        bool ok = false;
        const QString label = QInputDialog::getText(this, QStringLiteral("Board label"),
                                                    QStringLiteral("Scan or type the board's label:"),
                                                    QLineEdit::Normal, QString(), &ok);
        if (!ok)
            return;
        // A label that would break the records' output is refused, and no run starts.
        const std::string text = label.trimmed().toStdString();
        if (const std::string why = records::label_problem(text); !why.empty()) {
            QMessageBox::warning(this, QStringLiteral("Board label"),
                                 QString::fromStdString(why + "; scan it again"));
            return;
        }
        core_.Recorder()->SetNextLabel(text);
    }
    runBoardRemovalDue_ = false;
    Runs().StartRun();
}

void CQuillfenDlg::OnRecords() {
    if (!recordsWindow_) {
        recordsWindow_ = std::make_unique<RecordsWindow>(
            core_.Config().recordsPath, core_.Config().lineDatabase, core_.Uploader(), this);
        recordsWindow_->SetDriftParameters(core_.Config().drift.parameters);
    }
    recordsWindow_->Refresh();
    recordsWindow_->show();
    recordsWindow_->raise();
}

void CQuillfenDlg::OnBnClickedForceStop() {
    Runs().ForceStop();
}

void CQuillfenDlg::OnAboutInfo() {
    CAboutDlg about(this);
    about.exec();
}

void CQuillfenDlg::resizeEvent(QResizeEvent *event) {
    QDialog::resizeEvent(event);
    // The client area lies below the menu bar, as on a window with a menu.
    const int menuHeight = menuBar_.sizeHint().height();
    menuBar_.setGeometry(0, 0, width(), menuHeight);
    clientArea_.setGeometry(0, menuHeight, width(), height() - menuHeight);
    // The size the window is created with leaves the template positions.
    if (isVisible())
        OnSize();
}

void CQuillfenDlg::OnSize() {
    const MainWindowLayout layout = ComputeMainWindowLayout(clientArea_.width(), clientArea_.height());
    GetDlgItem(IDC_MAP_VIEW)->setGeometry(layout.mapView);
    testButton.setGeometry(layout.testButton);
    forceStopButton_.setGeometry(layout.forceStopButton);
    logPane.setGeometry(layout.logPane);
}

void CQuillfenDlg::done(int result) {
    if (closing_)
        return;
    StopRunForClose();
    QDialog::done(result);
}

void CQuillfenDlg::StopRunForClose() {
    // The worker may be waiting for this thread in a panel call: first make
    // those calls no-ops, then stop the run and wait for it while still
    // serving the calls already queued.
    closing_ = true;
    panel_.Detach();
    Runs().RequestStop();
    while (!Runs().WaitForWorker(CLOSE_WAIT_SLICE))
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

}  // namespace quillfen
