// The processed-machines window: the worker starts when the window is shown, its reports reach
// the panes, closing asks "Stop process?", and the cancel pane stops it.
#include "GuiFixture.h"

#include "foundation/gui/MessageDlg.h"
#include "foundation/gui/ProcessedMachinesForm.h"
#include "foundation/gui/StatusPanes.h"

#include <QAction>
#include <QProgressBar>
#include <QPushButton>
#include <QSemaphore>
#include <QTest>

using namespace quorvex::gui;

namespace {

// Reports one step each time the test releases one, until it is asked to stop.
class StepWorker : public TBaseProcessThread
{
public:
    using TBaseProcessThread::TBaseProcessThread;
    QSemaphore steps;

protected:
    void run() override
    {
        int done = 0;
        while (!isInterruptionRequested()) {
            if (!steps.tryAcquire(1, 5))
                continue;
            ++done;
            Q_EMIT progress(done * 50);
            Q_EMIT statusText(QStringLiteral("Processing Machine: <RED>SRV0%1</RED> starting...").arg(done));
        }
        Execute();
    }
};

class MachinesForm : public TBaseProcessedMachinesForm
{
public:
    StepWorker *worker = nullptr;
    int refreshed = 0;

    void StartProcessing() override
    {
        auto thread = std::make_unique<StepWorker>(this);
        worker = thread.get();
        startThread(std::move(thread));
    }

protected:
    void RefreshGrid() override { ++refreshed; }
};

} // namespace

class TestProcessedMachinesForm : public QObject
{
    Q_OBJECT

    QTemporaryDir &m_home = guitest::privateHome();

private Q_SLOTS:
    // The window is one of the base windows, which share the per-user preferences.
    void initTestCase() { RegIni_Path = QStringLiteral("Software"); }
    void cleanup() { TZulMsgDialog::setShownHook({}); }

    void workerStartsOnShowAndReports()
    {
        MachinesForm form;
        QCOMPARE(form.StatusCancelPane()->caption(), QStringLiteral("0 Records"));
        form.show();
        QVERIFY(!form.Thread()); // started once the pending messages have run
        QTRY_VERIFY(form.Thread());
        QVERIFY(form.StatusCancelPane()->ShowButton());
        QVERIFY(!form.actionSaveAs()->isEnabled() && !form.actionPrint()->isEnabled() &&
                !form.actionPrintPreview()->isEnabled());

        form.worker->steps.release();
        QTRY_COMPARE(form.progressBar()->value(), 50);
        QVERIFY(form.progressBar()->isTextVisible());
        // The text is a report of its own, queued after the percent.
        QTRY_COMPARE(form.StatusPane()->caption(),
                     QStringLiteral("Processing Machine: <RED>SRV01</RED> starting..."));
        form.StatusCancelPane()->setCaption(QStringLiteral("1 Records"));

        // Closing and answering no keeps the window open and the worker running.
        TZulMsgDialog::setShownHook([](TZulMsgDialog &dialog) {
            QCOMPARE(dialog.copyText().contains("Stop process?"), true);
            dialog.button(mrNo)->click();
        });
        QVERIFY(!form.close());
        QVERIFY(form.isVisible());
        QVERIFY(form.Thread() && form.Thread()->isRunning());
        form.worker->steps.release();
        QTRY_COMPARE(form.progressBar()->value(), 100);

        // Yes stops the worker and lets the window close; the worker is freed after its report.
        TZulMsgDialog::setShownHook([](TZulMsgDialog &dialog) { dialog.button(mrYes)->click(); });
        QVERIFY(form.close());
        QTRY_VERIFY(!form.Thread());
        QTRY_COMPARE(form.progressBar()->value(), 0);
        QVERIFY(!form.progressBar()->isTextVisible());
        QVERIFY(!form.StatusCancelPane()->ShowButton());
        QCOMPARE(form.StatusCancelPane()->caption(), QStringLiteral("1 Records"));
        QCOMPARE(form.StatusPane()->caption(), QString());
        QCOMPARE(form.refreshed, 1);
        QVERIFY(form.actionPrint()->isEnabled() && form.actionSaveAs()->isEnabled());
    }

    void cancelPaneStopsTheWorker()
    {
        MachinesForm form;
        form.show();
        QTRY_VERIFY(form.Thread());
        form.worker->steps.release();
        QTRY_COMPARE(form.progressBar()->value(), 50);
        QTest::mouseClick(form.StatusCancelPane(), Qt::LeftButton);
        QCOMPARE(form.StatusPane()->caption(), QString());
        QTRY_VERIFY(!form.Thread());
        QVERIFY(!form.StatusCancelPane()->ShowButton());
        QVERIFY(form.StatusCancelPane()->isEnabled());
        // Without a worker the window closes without asking.
        TZulMsgDialog::setShownHook([](TZulMsgDialog &) { QFAIL("asked"); });
        QVERIFY(form.close());
    }
};

QTEST_MAIN(TestProcessedMachinesForm)
#include "test_ProcessedMachinesForm.moc"
