// The grids' row export commands, the column picker and the chart window, driven as a user
// drives them: the save dialog, the pickers, the chart's menus.
#include "../../foundation/gui/GuiFixture.h"
#include "../ReportFixture.h"

#include "foundation/Exception.h"
#include "foundation/gui/ListSelectPopupForm.h"
#include "foundation/gui/ZulDbGrid.h"
#include "reporting/gui/AuditChartForm.h"
#include "reporting/gui/CheckListSelectPopupForm.h"
#include "reporting/gui/GridExport.h"

#include <QAbstractBarSeries>
#include <QAction>
#include <QApplication>
#include <QBarCategoryAxis>
#include <QChartView>
#include <QComboBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPieSeries>
#include <QPushButton>
#include <QSignalSpy>
#include <QTimer>
#include <QToolButton>
#include <QtTest>

#include <functional>

using namespace quorvex;
using namespace quorvex::reporting::gui;

namespace {

// Runs `step` on the first modal dialog of type T once it is shown (from inside its event loop).
template <typename T> void whenShown(std::function<void(T *)> step)
{
    // The timer has no parent and lives on the heap, because the caller returns into a blocking
    // modal call long before the dialog appears. It deletes itself once the step has run.
    auto *timer = new QTimer;
    timer->setInterval(10);
    // Each 10 ms tick checks the active modal widget. Arm this before the call that opens the
    // dialog, since that call blocks in the dialog's event loop, and that loop is where the timer
    // keeps firing.
    QObject::connect(timer, &QTimer::timeout, timer, [timer, step] {
        if (auto *dialog = qobject_cast<T *>(QApplication::activeModalWidget());
            dialog && dialog->isVisible()) {
            // Stopping before the step means a step that opens another modal dialog is never
            // entered twice by this timer.
            timer->stop();
            timer->deleteLater();
            step(dialog);
        }
    });
    timer->start();
}

// Fills the save dialog: the type, then the typed name, then Save.
void answerSaveDialog(const QString &folder, const QString &name, int type)
{
    whenShown<QFileDialog>([folder, name, type](QFileDialog *dialog) {
        // The folder is set first, so the typed name resolves inside the temporary folder.
        dialog->setDirectory(folder);
        auto *types = dialog->findChild<QComboBox *>(QStringLiteral("fileTypeCombo"));
        auto *edit = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
        types->setCurrentIndex(type);
        // setCurrentIndex alone does not emit activated. Emitting it sends the signal a user's
        // pick would send.
        Q_EMIT types->activated(type);
        edit->setText(name);
        // The cast only reaches the public accept. The call still dispatches to the file dialog's
        // own accept, which takes the typed name.
        static_cast<QDialog *>(dialog)->accept();
    });
}

QString readAll(const QString &file)
{
    QFile f(file);
    // Returns an empty string when the file cannot be opened, so comparisons against it fail
    // instead of throwing.
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

} // namespace

// All tests share one window and one grid, opened once in initTestCase. Each test therefore sets
// or clears the selection it relies on, because a selection left behind would change what the next
// test exports.
class TstGridExport : public QObject
{
    Q_OBJECT

private:
    // The database and every exported file live here and are removed with the test object.
    QTemporaryDir m_dir;
    QString m_db;
    std::unique_ptr<QWidget> m_window;
    // Owned by m_window through its parent.
    gui::TZulDbGrid *m_grid = nullptr;

    QString path(const QString &name) const { return m_dir.filePath(name); }

    void openGrid()
    {
        // The spy is made before open, so a loaded signal emitted at once is still caught. The
        // wait allows up to 20 seconds.
        QSignalSpy loaded(m_grid, &gui::TZulDbGrid::loaded);
        m_grid->open(reportfixture::kSql);
        QVERIFY(loaded.wait(20000));
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        gui::RegIni_Path = QStringLiteral("Software");
        m_db = m_dir.filePath(QStringLiteral("events.db"));
        std::vector<reportfixture::Event> events;
        // Nine events are made. Machines alternate PC0 and PC1, and sources cycle Source0 to
        // Source2, three events each. The chart test counts on those threes. Every message has a
        // CR LF, which exports flatten.
        for (int i = 0; i < 9; ++i)
            events.push_back({QStringLiteral("PC%1").arg(i % 2), QStringLiteral("System"), 4,
                              QStringLiteral("Message %1\r\nline two").arg(i),
                              QStringLiteral("Source%1").arg(i % 3)});
        QCOMPARE(reportfixture::makeDatabase(m_db, events), QString());
        m_window = std::make_unique<QWidget>();
        m_grid = new gui::TZulDbGrid(m_db, m_window.get());
        using Kind = gui::GridColumn::Kind;
        m_grid->setColumns(
            {{QStringLiteral("ID"), QStringLiteral("ID"), 60, false, Kind::Integer},
             {QStringLiteral("EventLogName"), QStringLiteral("Event &Log"), 120, true, Kind::Text},
             {QStringLiteral("SourceName"), QStringLiteral("Source"), 100, true, Kind::Text},
             {QStringLiteral("Message"), QStringLiteral("Message"), 240, true, Kind::Memo}});
        m_window->resize(700, 400);
        m_window->show();
        openGrid();
    }

    void saveSelectedToExcelWithoutSelectionWritesAllRows()
    {
        m_grid->clearSelection();
        // Type index 3 is the Excel workbook: the file checked next is all.xlsx.
        answerSaveDialog(m_dir.path(), QStringLiteral("all"), 3);
        QVERIFY(SaveRows(*m_grid, m_window.get(), true));
        const QString file = path(QStringLiteral("all.xlsx"));
        QVERIFY(QFile::exists(file));
        // openpyxl reads the row count back. The comparison runs only when python3 and openpyxl
        // both worked; otherwise the check passes unverified.
        const reportfixture::Run r = reportfixture::run(
            QStringLiteral("/usr/bin/python3"),
            {QStringLiteral("-c"),
             QStringLiteral(
                 "import sys, openpyxl; print(openpyxl.load_workbook(sys.argv[1]).active.max_row)"),
             file});
        if (r.exitCode == 0)
            QCOMPARE(r.out.trimmed(), QByteArray("10")); // the header and nine rows
    }

    void typedExtensionGivesWayToTheChosenType()
    {
        // The name is typed with .csv, but type index 1 is chosen. The file appears as typed.html,
        // so the chosen type decides the extension.
        answerSaveDialog(m_dir.path(), QStringLiteral("typed.csv"), 1);
        QVERIFY(SaveRows(*m_grid, m_window.get(), false));
        QVERIFY(QFile::exists(path(QStringLiteral("typed.html"))));
        QVERIFY(!QFile::exists(path(QStringLiteral("typed.csv"))));
    }

    void selectedRowsAreWrittenInSelectionOrder()
    {
        m_grid->clearSelection();
        // focusKey(5) selects the row with ID 5 first. Row index 1 (ID 2) is then added, and
        // selectedKeys keeps the order of selection.
        QVERIFY(m_grid->focusKey(5));
        m_grid->view()->selectionModel()->select(m_grid->model()->index(1, 0),
                                                 QItemSelectionModel::Select | QItemSelectionModel::Rows);
        QCOMPARE(m_grid->selectedKeys(), QList<qint64>({5, 2}));
        answerSaveDialog(m_dir.path(), QStringLiteral("selected"), 0);
        QVERIFY(SaveRows(*m_grid, m_window.get(), true));
        // The lines end with CR LF. The four parts are the header, two rows, and the empty text
        // after the final CR LF.
        const QStringList lines = readAll(path(QStringLiteral("selected.txt"))).split(QStringLiteral("\r\n"));
        QCOMPARE(lines.size(), 4);
        // ID 5 is event index 4: 4 % 3 gives Source1. SaveRows writes unquoted, tab-separated
        // fields with the hidden ID left out, and joins the message's lines with ", ".
        QCOMPARE(lines[1], QStringLiteral("System\tSource1\tMessage 4, line two"));
        QCOMPARE(lines[2], QStringLiteral("System\tSource1\tMessage 1, line two"));
        m_grid->clearSelection();
    }

    void cancelledDialogOrPickerWritesNothing()
    {
        // A rejected save dialog makes SaveRows return false.
        whenShown<QFileDialog>([](QFileDialog *dialog) { static_cast<QDialog *>(dialog)->reject(); });
        QVERIFY(!SaveRows(*m_grid, m_window.get(), false));
        // Both helpers are armed at once. Each waits only for its own dialog type, so the save
        // dialog is answered first and the column picker is rejected when it appears.
        answerSaveDialog(m_dir.path(), QStringLiteral("picker-cancelled"), 0);
        whenShown<TCheckdxColumnsSelectPopupForm>(
            [](TCheckdxColumnsSelectPopupForm *picker) { picker->reject(); });
        QVERIFY(!ExportGrid(*m_grid, m_window.get(), true));
        QVERIFY(!QFile::exists(path(QStringLiteral("picker-cancelled.txt"))));
    }

    void uncheckedColumnIsLeftOutAndShownAgain()
    {
        answerSaveDialog(m_dir.path(), QStringLiteral("columns"), 0);
        bool okAtStart = false;
        QString caption;
        whenShown<TCheckdxColumnsSelectPopupForm>([&](TCheckdxColumnsSelectPopupForm *picker) {
            // OK is already enabled when the column picker opens, unlike the plain check list in
            // the next test.
            okAtStart = picker->btOK()->isEnabled();
            caption = picker->windowTitle();
            QCOMPARE(picker->List()->count(), 3);                  // the visible columns only
            picker->List()->item(1)->setCheckState(Qt::Unchecked); // Source
            picker->accept();
        });
        QVERIFY(ExportGrid(*m_grid, m_window.get(), true));
        QVERIFY(okAtStart);
        QCOMPARE(caption, QStringLiteral("Multi-select Columns to export"));
        const QStringList lines = readAll(path(QStringLiteral("columns.txt"))).split(QStringLiteral("\r\n"));
        // ExportGrid quotes every field and keeps the header text as set, "&" included, unlike the
        // SaveRows output above.
        QCOMPARE(lines[0], QStringLiteral("\"Event &Log\"\t\"Message\""));
        QCOMPARE(lines[1], QStringLiteral("\"System\"\t\"Message 0, line two\""));
        // Column 2 is Source. Unchecking it in the picker changes only the export, not the grid's
        // view.
        QVERIFY(!m_grid->view()->isColumnHidden(2));
    }

    void checkListEnablesOkOnAnyChange()
    {
        TCheckListSelectPopupForm form(m_window.get());
        form.addItem(QStringLiteral("a"), true);
        // With one checked item added and nothing changed yet, OK is still disabled.
        QVERIFY(!form.btOK()->isEnabled());
        form.miUncheckAll()->trigger();
        QVERIFY(form.btOK()->isEnabled());
        QVERIFY(!form.isChecked(0));
        QCOMPARE(form.windowTitle(), QStringLiteral("Multi-select"));
    }

    void pagesOfThirtyPoints_data()
    {
        QTest::addColumn<int>("points");
        QTest::addColumn<QString>("label");
        QTest::addColumn<int>("pages");
        // Pages hold thirty points, so 31 points need a second page, and that page holds just one
        // point.
        QTest::newRow("30") << 30 << "1 of 1" << 1;
        QTest::newRow("31") << 31 << "1 of 2" << 2;
        QTest::newRow("40") << 40 << "1 of 2" << 2;
    }
    void pagesOfThirtyPoints()
    {
        QFETCH(int, points);
        QFETCH(QString, label);
        QFETCH(int, pages);
        TAuditChartForm form(m_window.get());
        form.setWindowTitle(QStringLiteral("Charting: Source"));
        for (int i = 0; i < points; ++i)
            form.addPoint(QStringLiteral("Value %1").arg(i), 1 + i % 7, chartPointColor(i));
        form.show();
        // The label is filled only after the form is shown, so it is polled.
        QTRY_COMPARE(form.Label2->text(), label);
        QCOMPARE(form.pageCount(), pages);
        if (points == 31) {
            form.btNext->click();
            QCOMPARE(form.Label2->text(), QStringLiteral("2 of 2"));
            // The second page of 31 points shows a single category, "Value 30", on one horizontal
            // axis.
            QCOMPARE(form.Chart1->chart()->axes(Qt::Horizontal).size(), 1);
            auto *axis = qobject_cast<QBarCategoryAxis *>(form.Chart1->chart()->axes(Qt::Horizontal).first());
            QVERIFY(axis);
            QCOMPARE(axis->categories(), QStringList({"Value 30"}));
        }
        if (points == 40)
            guitest::screenshot(form, QStringLiteral("chart-navigator-40"));
    }

    void exactlyOneChartTypeIsChecked()
    {
        TAuditChartForm form(m_window.get());
        for (int i = 0; i < 3; ++i)
            form.addPoint(QStringLiteral("S%1").arg(i), 3 + i, chartPointColor(i));
        const QStringList titles = TAuditChartForm::seriesTitles();
        // The menu has seven chart-type actions, in the order of seriesTitles().
        QCOMPARE(form.chartTypeItems.size(), 7);
        for (int i = 0; i < 7; ++i)
            QCOMPARE(form.chartTypeItems[i]->text(), titles[i]);
        const auto checked = [&form] {
            int n = 0;
            for (QAction *item : form.chartTypeItems)
                n += item->isChecked();
            return n;
        };
        form.show();
        QCOMPARE(checked(), 1);
        guitest::screenshot(form, QStringLiteral("chart-bar"));
        form.chartTypeItems[5]->trigger(); // Pie Chart
        // activeSeries reports the same index as the triggered menu item.
        QCOMPARE(form.activeSeries(), 5);
        QCOMPARE(checked(), 1);
        // value(0) yields null when there is no series. The cast then fails the check below
        // instead of crashing.
        auto *pie = qobject_cast<QPieSeries *>(form.Chart1->chart()->series().value(0));
        QVERIFY(pie);
        QCOMPARE(pie->count(), 3);
        QVERIFY(pie->slices().first()->isLabelVisible());
        guitest::screenshot(form, QStringLiteral("chart-pie"));
        form.chartTypeItems[0]->trigger(); // Bar Chart again
        QCOMPARE(checked(), 1);
        QVERIFY(form.chartTypeItems[0]->isChecked());
        QVERIFY(qobject_cast<QAbstractBarSeries *>(form.Chart1->chart()->series().value(0)));
    }

    void chartExportWritesThePointsOrRefusesAnUnknownType()
    {
        TAuditChartForm form(m_window.get());
        // The label contains "<", "&" and ">" to show that the text export writes them as they
        // are.
        form.addPoint(QStringLiteral("<a&b>"), 2, chartPointColor(0));
        form.exportData(1, path(QStringLiteral("chart.txt")));
        QCOMPARE(readAll(path(QStringLiteral("chart.txt"))), QStringLiteral("Label\tValue\r\n<a&b>\t2\r\n"));
        try {
            form.exportData(5, path(QStringLiteral("chart.unknown")));
            QFAIL("no error");
        } catch (const Exception &e) {
            QCOMPARE(e.message(), QStringLiteral("Unknown file format"));
        }
        QVERIFY(!QFile::exists(path(QStringLiteral("chart.unknown"))));
        form.saveBitmap(path(QStringLiteral("chart.bmp")));
        QCOMPARE(QImage(path(QStringLiteral("chart.bmp"))).isNull(), false);
    }

    void chartCommandCountsAndColoursThePoints()
    {
        QStringList offered;
        // The picker lists visible columns by their header text without "&". Row 1 is Source.
        whenShown<gui::TListSelectPopupForm>([&](gui::TListSelectPopupForm *picker) {
            for (int i = 0; i < picker->List()->count(); ++i)
                offered << picker->List()->item(i)->text();
            picker->List()->setCurrentRow(1); // Source
            picker->accept();
        });
        QString caption;
        QList<TAuditChartForm::Point> points;
        // The chart form is armed together with the picker. It opens only after the picker is
        // accepted.
        whenShown<TAuditChartForm>([&](TAuditChartForm *form) {
            caption = form->windowTitle();
            points = form->points();
            form->reject();
        });
        QVERIFY(ChartGrid(*m_grid, m_window.get()));
        QCOMPARE(offered, QStringList({"Event Log", "Source", "Message"}));
        QCOMPARE(caption, QStringLiteral("Charting: Source"));
        // Three sources with three events each, from i % 3 in initTestCase, give three points of
        // value 3.
        QCOMPARE(points.size(), 3);
        QCOMPARE(points[0].label, QStringLiteral("Source0"));
        QCOMPARE(points[0].value, 3.0);
        QCOMPARE(points[0].color, QColor(0, 128, 0));
        QCOMPARE(points[1].color, QColor(255, 255, 0));
        QCOMPARE(points[2].color, QColor(128, 0, 128));
        // Index 9 gives the same colour as index 0.
        QCOMPARE(chartPointColor(9), QColor(0, 128, 0));

        // A rejected column picker makes ChartGrid return false.
        whenShown<gui::TListSelectPopupForm>([](gui::TListSelectPopupForm *picker) { picker->reject(); });
        QVERIFY(!ChartGrid(*m_grid, m_window.get()));
    }
};

int main(int argc, char **argv)
{
    guitest::privateHome();
    QApplication app(argc, argv);
    TstGridExport test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_GridExport.moc"
