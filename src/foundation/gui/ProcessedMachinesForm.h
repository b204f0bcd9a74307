// TBaseProcessedMachinesForm: the base of the windows that run a worker over a list of computers
// and show its progress (a progress bar, the cancel pane "0 Records"/"Cancel", a status text with
// a red section) above a grid of the processed computers. TBaseProcessThread is its worker base.
//
// Threads: the worker never touches the window. It reports through its signals (progress
// percent, status text, finished-with-its-work), which Qt queues to the window's thread; the
// window owns the worker (Thread) and destroys it once the worker has said it is done, or waits
// for it when the window itself goes.
#pragma once

#include "foundation/gui/BaseForms.h"

#include <QPointer>
#include <QThread>
#include <memory>

class QAction;
class QProgressBar;
class QPushButton;
class QTableView;

namespace quorvex::gui {

class TCustomDrawStatusPane;
class TThreadCancelStatusPane;

class TBaseProcessThread : public QThread
{
    Q_OBJECT
public:
    // The worker is made suspended: the window starts it.
    explicit TBaseProcessThread(QObject *notifyWindow);

Q_SIGNALS:
    void progress(int percent);    // the progress bar's percent
    void statusText(QString text); // the status pane's caption
    void workDone();               // the window may destroy the worker

protected:
    // Called by each subclass at the end of its run(), also after a termination request.
    void Execute();

    QPointer<QObject> NotifyWindow;
};

class TBaseProcessedMachinesForm : public ZulMainWindow
{
    Q_OBJECT
public:
    explicit TBaseProcessedMachinesForm(QWidget *parent = nullptr);
    ~TBaseProcessedMachinesForm() override;

    // The worker's termination handler.
    virtual void ProcessingFinished();
    // Makes, connects (through startThread) and starts the worker.
    virtual void StartProcessing() = 0;
    // True when the window must stay open (the user chose not to stop the worker).
    virtual bool StopRunningProcess();
    virtual void SetBusy(bool busy);
    virtual void CancelProcess();

    TBaseProcessThread *Thread() const { return m_thread.get(); }
    TThreadCancelStatusPane *StatusCancelPane() const { return m_cancelPane; }
    TCustomDrawStatusPane *StatusPane() const { return m_statusPane; }
    QProgressBar *progressBar() const { return m_progress; }
    QTableView *grid() const { return m_grid; }
    QAction *actionSaveAs() const { return m_saveAs; }
    QAction *actionPrint() const { return m_print; }
    QAction *actionPrintPreview() const { return m_printPreview; }

protected:
    // Takes the worker, connects it to this window and starts it (the StartProcessing steps
    // shared by every subclass).
    void startThread(std::unique_ptr<TBaseProcessThread> thread);
    // Stops the worker and waits for it; a window whose worker reads its own members calls this
    // in its destructor, before those members go.
    void stopThread();
    // Refreshes the grid's rows after the worker has finished.
    virtual void RefreshGrid() {}
    // "Save &As...", "&Print..." and "P&rint Preview" of the grid's rows (the subclass knows its
    // rows and the export it uses).
    virtual void SaveAs() {}
    virtual void Print(bool preview) { Q_UNUSED(preview); }
    void setPercent(int percent);

    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    void destroyThread();

    std::unique_ptr<TBaseProcessThread> m_thread;
    QProgressBar *m_progress = nullptr;
    TThreadCancelStatusPane *m_cancelPane = nullptr;
    TCustomDrawStatusPane *m_statusPane = nullptr;
    QTableView *m_grid = nullptr;
    QPushButton *m_close = nullptr;
    QAction *m_saveAs = nullptr;
    QAction *m_print = nullptr;
    QAction *m_printPreview = nullptr;
    bool m_busy = false;
};

} // namespace quorvex::gui
