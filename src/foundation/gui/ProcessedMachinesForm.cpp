/*
 * Builds the shared window of the processing forms and runs one worker thread behind it.
 * startThread marks the window busy, wires the worker's signals to the progress bar, the status
 * pane, ProcessingFinished and destroyThread, starts it and turns the cancel pane into a button.
 * The first programmatic show starts processing. Cancel, Escape and closing act through
 * interruption requests, and a close while the worker runs asks the user first.
 */
#include "foundation/gui/ProcessedMachinesForm.h"

#include "foundation/gui/MessageDlg.h"
#include "foundation/gui/StatusPanes.h"

#include <QAction>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenuBar>
#include <QProgressBar>
#include <QPushButton>
#include <QStatusBar>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>

namespace quorvex::gui {

TBaseProcessThread::TBaseProcessThread(QObject *notifyWindow)
    : NotifyWindow(notifyWindow)
{}

// Runs on the worker thread as the last step of a subclass's run(). workDone reaches the window
// queued and leads to destroyThread, which waits for the worker and deletes it.
void TBaseProcessThread::Execute()
{
    // The pause lets the window's termination handler run before the worker is destroyed.
    msleep(200);
    Q_EMIT workDone();
}

TBaseProcessedMachinesForm::TBaseProcessedMachinesForm(QWidget *parent)
    : ZulMainWindow(parent)
{
    QMenu *file = menuBar()->addMenu(QStringLiteral("&File"));
    m_saveAs = file->addAction(QStringLiteral("Save &As..."));
    m_saveAs->setObjectName(QStringLiteral("aiSaveAs"));
    connect(m_saveAs, &QAction::triggered, this, [this] { SaveAs(); });
    m_print = file->addAction(QStringLiteral("&Print..."));
    m_print->setObjectName(QStringLiteral("aiPrint"));
    connect(m_print, &QAction::triggered, this, [this] { Print(false); });
    m_printPreview = file->addAction(QStringLiteral("P&rint Preview"));
    m_printPreview->setObjectName(QStringLiteral("aiPrintPreview"));
    connect(m_printPreview, &QAction::triggered, this, [this] { Print(true); });
    file->addSeparator();
    QAction *close = file->addAction(QStringLiteral("&Close"));
    connect(close, &QAction::triggered, this, &QWidget::close);

    auto *central = new QWidget(this);
    auto *layout = new QVBoxLayout(central);
    m_grid = new QTableView(central);
    m_grid->setObjectName(QStringLiteral("grdMachines"));
    m_grid->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_grid->horizontalHeader()->setStretchLastSection(true);
    m_grid->verticalHeader()->hide();
    layout->addWidget(m_grid, 1);
    auto *bottom = new QHBoxLayout;
    bottom->addStretch(1);
    m_close = new QPushButton(QStringLiteral("Close"), central);
    m_close->setObjectName(QStringLiteral("btnClose"));
    connect(m_close, &QPushButton::clicked, this, &QWidget::close);
    bottom->addWidget(m_close);
    layout->addLayout(bottom);
    setCentralWidget(central);

    m_progress = new QProgressBar(this);
    m_progress->setRange(0, 100);
    m_progress->setFixedWidth(150);
    m_progress->setTextVisible(false);
    m_cancelPane = new TThreadCancelStatusPane(this);
    m_cancelPane->setObjectName(QStringLiteral("StatusCancelPane"));
    m_cancelPane->setCaption(QStringLiteral("0 Records"));
    m_cancelPane->setAlignment(Qt::AlignRight);
    m_cancelPane->setBlinkColor(Qt::red);
    m_cancelPane->setMinimumWidth(90);
    m_statusPane = new TCustomDrawStatusPane(this);
    m_statusPane->setObjectName(QStringLiteral("StatusPane"));
    statusBar()->addWidget(m_progress);
    statusBar()->addWidget(m_cancelPane);
    statusBar()->addWidget(m_statusPane, 1);
    // A click on the cancel button only requests interruption, and the status text is cleared at
    // once. The worker keeps running until its own code checks the request.
    connect(m_cancelPane, &TThreadCancelStatusPane::OnButtonClick, this, [this] {
        CancelProcess();
        m_statusPane->setCaption({});
    });
    resize(560, 380);
}

TBaseProcessedMachinesForm::~TBaseProcessedMachinesForm()
{
    stopThread();
}

void TBaseProcessedMachinesForm::stopThread()
{
    // A worker still running when the window goes is stopped and waited for.
    if (m_thread) {
        m_thread->requestInterruption();
        // The wait blocks the GUI thread until run() returns, so reset deletes a QThread that is
        // no longer running.
        m_thread->wait();
        m_thread.reset();
    }
}

void TBaseProcessedMachinesForm::startThread(std::unique_ptr<TBaseProcessThread> thread)
{
    // Every connection is made before start(), so even a quick worker cannot emit a signal before
    // the window listens. The signals are emitted on the worker thread, so they are queued to this
    // window's thread.
    SetBusy(true);
    m_thread = std::move(thread);
    connect(m_thread.get(), &QThread::finished, this, &TBaseProcessedMachinesForm::ProcessingFinished);
    connect(m_thread.get(), &TBaseProcessThread::progress, this, &TBaseProcessedMachinesForm::setPercent);
    connect(m_thread.get(), &TBaseProcessThread::statusText, m_statusPane,
            &TCustomDrawStatusPane::setCaption);
    connect(m_thread.get(), &TBaseProcessThread::workDone, this, &TBaseProcessedMachinesForm::destroyThread);
    m_thread->start();
    m_cancelPane->setShowButton(true);
}

// This is the slot of workDone. A second call, or one after stopThread, finds m_thread empty and
// returns.
void TBaseProcessedMachinesForm::destroyThread()
{
    if (!m_thread)
        return;
    // The worker has said it is done; it is past its last step, so this wait is short.
    m_thread->wait();
    m_thread.reset();
}

void TBaseProcessedMachinesForm::setPercent(int percent)
{
    m_progress->setValue(percent);
    // The percent text shows only for non-zero values, so 0 leaves an empty bar rather than "0%".
    m_progress->setTextVisible(percent != 0);
}

void TBaseProcessedMachinesForm::ProcessingFinished()
{
    // This is the termination handler, reached through QThread::finished. It re-enables the export
    // actions, resets the bar on the next event-loop turn, refreshes the grid and turns the button
    // back into the saved caption.
    SetBusy(false);
    QTimer::singleShot(0, this, [this] { setPercent(0); });
    RefreshGrid();
    m_cancelPane->setShowButton(false);
    m_statusPane->setCaption({});
}

bool TBaseProcessedMachinesForm::StopRunningProcess()
{
    if (!m_thread)
        return false;
    // The confirmation is modal and runs an event loop, during which destroyThread may already
    // have deleted the worker; the second check keeps requestInterruption off a null pointer.
    // Declining the dialog, or finding the worker gone, returns true.
    if (!ZulConfirmDlg(QStringLiteral("Stop process?")) || !m_thread)
        return true;
    // On confirmation the worker is interrupted and waited for. It stays owned until destroyThread
    // or the destructor resets it.
    m_thread->requestInterruption();
    m_thread->wait();
    return false;
}

void TBaseProcessedMachinesForm::SetBusy(bool busy)
{
    m_busy = busy;
    if (busy)
        setCursor(Qt::BusyCursor);
    else
        unsetCursor();
    m_saveAs->setEnabled(!busy);
    m_print->setEnabled(!busy);
    m_printPreview->setEnabled(!busy);
}

void TBaseProcessedMachinesForm::CancelProcess()
{
    // This only asks. The worker stops when its own code checks isInterruptionRequested.
    if (m_thread)
        m_thread->requestInterruption();
}

void TBaseProcessedMachinesForm::showEvent(QShowEvent *event)
{
    ZulMainWindow::showEvent(event);
    // Only non-spontaneous shows start processing: those caused by the program, not by the window
    // system restoring the window. The start waits for the next event-loop turn, so the window is
    // on screen first.
    if (!event->spontaneous())
        QTimer::singleShot(0, this, [this] {
            // Closed before its first turn of the event loop: nothing to start.
            if (isVisible())
                StartProcessing();
        });
}

void TBaseProcessedMachinesForm::closeEvent(QCloseEvent *event)
{
    if (StopRunningProcess())
        event->ignore();
    else
        event->accept();
}

void TBaseProcessedMachinesForm::keyPressEvent(QKeyEvent *event)
{
    // Plain Escape goes through close(), so the same stop question applies; Escape with modifiers
    // goes to the base class.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        close();
        return;
    }
    ZulMainWindow::keyPressEvent(event);
}

} // namespace quorvex::gui
