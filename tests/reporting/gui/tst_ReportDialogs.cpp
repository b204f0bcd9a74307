// The window side of the event report: the export dialog's file type rules, the preview the next
// print goes to after an export, and the one call an event window makes.
#include "../ReportFixture.h"

#include "foundation/Exception.h"
#include "reporting/gui/ReportDevices.h"

#include "reporting/gui/ReportPreviewDialog.h"
#include <QApplication>
#include <QComboBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

#include <functional>

using namespace quorvex::reporting;
using namespace quorvex::reporting::gui;

namespace {

// A grid whose selection is whatever keys a test puts into keys. The report only calls
// selectedKeys().
class FakeGrid : public TZulPpReport::Grid
{
public:
    QList<qint64> keys;
    QList<qint64> selectedKeys() const override { return keys; }
};

// Runs `step` on the first modal dialog of type T once it is shown (from inside its event loop).
template <typename T> void whenShown(std::function<void(T *)> step)
{
    // Polls every 10 ms for the modal dialog of type T and runs the step once on it. It must be
    // armed before the blocking call that opens the dialog.
    auto *timer = new QTimer;
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, step] {
        if (auto *dialog = qobject_cast<T *>(QApplication::activeModalWidget());
            dialog && dialog->isVisible()) {
            timer->stop();
            timer->deleteLater();
            step(dialog);
        }
    });
    timer->start();
}

} // namespace

// The tests work on the objects returned by reportingDM() and exportDM(). What one test sets on
// them is still there in the next, so each test that prints first sets plEventData.
class TstReportDialogs : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    QString m_db;

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        m_db = m_dir.filePath(QStringLiteral("events.db"));
        std::vector<reportfixture::Event> events;
        for (int i = 0; i < 30; ++i)
            events.push_back({QStringLiteral("PC%1").arg(i / 10), QStringLiteral("System"), 4,
                              QStringLiteral("Message %1").arg(i)});
        QCOMPARE(reportfixture::makeDatabase(m_db, events), QString());
        // Called once, before any test prints or exports.
        installReportDevices();
    }

    void choosingRtfChangesTheExtensionAndDropsTheTypedOne()
    {
        TReportingDM &dm = reportingDM();
        dm.plEventData = {m_db, reportfixture::kSql, {}};
        QString suffixAfterChoice, nameAfterChoice;
        whenShown<QFileDialog>([&](QFileDialog *dialog) {
            dialog->setDirectory(m_dir.path());
            auto *edit = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
            auto *types = dialog->findChild<QComboBox *>(QStringLiteral("fileTypeCombo"));
            if (!edit || !types) {
                dialog->reject();
                return;
            }
            // The typed name ends in .pdf. Choosing RTF must set the default suffix to rtf and
            // strip the typed suffix, leaving "events".
            edit->setText(QStringLiteral("events.pdf"));
            const int rtf = types->findText(QStringLiteral("RTF Document (*.rtf)"));
            types->setCurrentIndex(rtf);
            // What the combo box says when the user picks an entry.
            Q_EMIT types->activated(rtf);
            Q_EMIT types->textActivated(types->itemText(rtf));
            suffixAfterChoice = dialog->defaultSuffix();
            nameAfterChoice = edit->text();
            static_cast<QDialog *>(dialog)->accept();
        });
        // Returns true once the user confirmed. The file is written as events.rtf in the chosen
        // folder.
        const bool confirmed = ExportWithDialog(nullptr, exportDM(), dm.rbAdvEventData, false, false);
        QVERIFY(confirmed);
        QCOMPARE(suffixAfterChoice, QStringLiteral("rtf"));
        QCOMPARE(nameAfterChoice, QStringLiteral("events"));
        QFile rtf(m_dir.filePath(QStringLiteral("events.rtf")));
        QVERIFY(rtf.open(QIODevice::ReadOnly));
        QVERIFY(rtf.readAll().startsWith("{\\rtf1"));
        // After the export, the report's device is back on Screen.
        QCOMPARE(dm.rbAdvEventData.deviceType(), TZulPpReport::DeviceType::Screen);
    }

    void anExistingFileIsOverwrittenOnlyWhenTheUserSaysSo()
    {
        const QString existing = m_dir.filePath(QStringLiteral("kept.txt"));
        {
            QFile file(existing);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("mine");
        }
        bool asked = false;
        whenShown<QFileDialog>([&](QFileDialog *dialog) {
            dialog->setDirectory(m_dir.path());
            if (auto *edit = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit")))
                edit->setText(QStringLiteral("kept.txt"));
            whenShown<QMessageBox>([&](QMessageBox *box) {
                asked = true;
                // Clicks No when the box has that button; otherwise the box is rejected.
                box->button(QMessageBox::No) ? box->button(QMessageBox::No)->click() : box->reject();
            });
            static_cast<QDialog *>(dialog)->accept(); // asks; "No" keeps the dialog open
            // Answering No keeps the file dialog open. Rejecting it makes ExportWithDialog return
            // false, and the existing file is left unchanged.
            dialog->reject();
        });
        QVERIFY(!ExportWithDialog(nullptr, exportDM(), reportingDM().rbAdvEventData, false, false));
        QVERIFY(asked);
        QFile file(existing);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("mine"));
    }

    void theFilterListsTheKindsInOrder()
    {
        // The filters come in the same order as the export kinds 0 to 4. Note that HTML is offered
        // as *.htm.
        QCOMPARE(exportNameFilters(),
                 (QStringList{QStringLiteral("Text File (*.txt)"),
                              QStringLiteral("Adobe Acrobat Document (*.pdf)"),
                              QStringLiteral("HTML Document (*.htm)"), QStringLiteral("RTF Document (*.rtf)"),
                              QStringLiteral("JPEG Image File (*.jpeg)")}));
    }

    void aPdfExportLeavesTheNextPrintOnThePreview()
    {
        TReportingDM &dm = reportingDM();
        dm.plEventData = {m_db, reportfixture::kSql, {}};
        TZulPpReport &report = dm.rbAdvEventData;
        // Kind 1 is PDF.
        exportDM().ExportToFile(1, report, m_dir.filePath(QStringLiteral("first.pdf")));
        QVERIFY(QFileInfo::exists(m_dir.filePath(QStringLiteral("first.pdf"))));
        int previewPages = -1;
        whenShown<ReportPreviewDialog>([&](ReportPreviewDialog *dialog) {
            previewPages = dialog->pageCount();
            dialog->reject();
        });
        // The print after the export opens the preview. Its page count must match the report's
        // jobPages.
        report.print();
        QCOMPARE(previewPages, report.jobPages);
        QVERIFY(previewPages >= 2);
    }

    void thePreviewDrawsAnyPageWhenItIsShown()
    {
        TZulPpReport &report = reportingDM().rbAdvEventData;
        reportingDM().plEventData = {m_db, reportfixture::kSql, {}};
        bool firstAgainIsFirst = false, lastHasInk = false;
        int clamped = 0;
        whenShown<ReportPreviewDialog>([&](ReportPreviewDialog *dialog) {
            const QImage first = dialog->pageImage();
            // Pages are numbered from 1, so pageCount() is the last page.
            dialog->showPage(dialog->pageCount());
            const QImage last = dialog->pageImage();
            // The last page must differ from the first and be white five pixels above its bottom
            // edge.
            lastHasInk =
                last != first && last.pixel(last.width() / 2, last.height() - 5) == qRgb(255, 255, 255);
            // The footer's frame is drawn near the bottom: some pixel there is dark.
            bool ink = false;
            for (int y = last.height() * 9 / 10; y < last.height() && !ink; ++y)
                ink = qGray(last.pixel(last.width() / 2, y)) < 128;
            lastHasInk = lastHasInk && ink;
            // Page 99 is past the end. The dialog clamps to the last page, which must equal
            // jobPages.
            dialog->showPage(99);
            clamped = dialog->currentPage();
            dialog->showPage(1);
            // Drawing page 1 again must give the identical image.
            firstAgainIsFirst = dialog->pageImage() == first;
            dialog->reject();
        });
        report.print();
        QVERIFY(lastHasInk);
        QCOMPARE(clamped, report.jobPages);
        QVERIFY(firstAgainIsFirst);
    }

    void reportSelectedNeedsAGridAndTheNextReportPrintsAll()
    {
        TZulPpReport &report = reportingDM().rbAdvEventData;
        try {
            // Selected-only printing with no grid throws, and PrintSelectedOnly stays false.
            printEventReport(nullptr, reportfixture::kSql, {}, m_db, nullptr, true);
            QFAIL("no exception");
        } catch (const quorvex::Exception &e) {
            QCOMPARE(e.message(),
                     QStringLiteral("A Grid must be assinged for the PrintSelectedOnly property to work"));
        }
        QVERIFY(!report.PrintSelectedOnly());

        // Three rows of three groups: one page; all thirty rows: several. The grid is taken as any
        // grid with selectedKeys() is.
        FakeGrid fake;
        fake.keys = {25, 3, 14};
        // GridSelection takes the fake grid by reference, so the fake must outlive every print
        // below.
        GridSelection grid(fake);
        int pages = -1;
        const auto countPages = [&pages](ReportPreviewDialog *dialog) {
            pages = dialog->pageCount();
            dialog->reject();
        };
        whenShown<ReportPreviewDialog>(countPages);
        printEventReport(nullptr, reportfixture::kSql, {}, m_db, &grid, true);
        QCOMPARE(pages, 1);
        QVERIFY(!report.PrintSelectedOnly());
        whenShown<ReportPreviewDialog>(countPages);
        // Without selected-only, all thirty rows print on more than one page, and the report no
        // longer holds the grid.
        printEventReport(nullptr, reportfixture::kSql, {}, m_db, &grid, false);
        QVERIFY(pages > 1);
        QCOMPARE(report.grid(), nullptr);
    }

    void aFailingQueryIsRaisedAfterThePreviewCloses()
    {
        // A query delivering only ID lacks every other report column, so printEventReport throws.
        QVERIFY_THROWS_EXCEPTION(
            quorvex::Exception,
            printEventReport(nullptr, QStringLiteral("SELECT 1 AS ID"), {}, m_db, nullptr, false));
    }
};

QTEST_MAIN(TstReportDialogs)
#include "tst_ReportDialogs.moc"
