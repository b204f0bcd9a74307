// Helpers of the discovery dialog tests: a private home with a fresh database, a network folder
// whose LAN Manager provider is "Microsoft Windows Network", the main window the dialogs are
// owned by, computers stored in code, and a hook that acts on a modal dialog once it runs.
#pragma once

#include "../../foundation/gui/GuiFixture.h"

#include "platform/Platform.h"
#include "store/SessionDM.h"

#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QKeyEvent>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTimer>
#include <QtTest>
#include <functional>
#include <memory>

namespace dialogtest {

inline const QString kLanMan = QStringLiteral("Microsoft Windows Network");

class DialogFixture
{
public:
    QTemporaryDir &home = guitest::privateHome();
    std::unique_ptr<quorvex::store::TSessionDM> session;
    std::unique_ptr<quorvex::gui::TZulBaseForm> mainForm;

    // Call from initTestCase.
    void setUp()
    {
        const QString network = home.filePath(QStringLiteral("Network"));
        QDir().mkpath(network + QStringLiteral("/machines/ADMIN"));
        QFile json(network + QStringLiteral("/network.json"));
        QVERIFY(json.open(QIODevice::WriteOnly));
        json.write(R"({"localMachine": "ADMIN", "providers": [{"name": "Microsoft Windows Network",
                      "domains": [{"name": "CORP", "computers": ["ADMIN"]}]}]})");
        json.close();
        QString error;
        QVERIFY2(quorvex::platform::useNetworkFolder(network, &error), qPrintable(error));

        quorvex::gui::RegIni_Path = QStringLiteral("Software");
        mainForm = std::make_unique<quorvex::gui::TZulBaseForm>();
        session =
            std::make_unique<quorvex::store::TSessionDM>(quorvex::store::TSessionDM::Instance::UserInterface,
                                                         home.filePath(QStringLiteral("Data/Quorvex.db")));
        session->OpenDatabase();
        session->OpenTables();
    }
    void tearDown()
    {
        session.reset();
        mainForm.reset();
    }

    // Stores a computer; the table is left on its row.
    void storeMachine(const QString &provider, const QString &domain, const QString &name)
    {
        quorvex::store::Table &machines = session->tbMachines();
        machines.append();
        machines.setValue(QStringLiteral("Status"), 0);
        machines.setValue(QStringLiteral("ProviderName"), provider);
        machines.setValue(QStringLiteral("DomainName"), domain);
        machines.setValue(QStringLiteral("MachineName"), name);
        machines.post();
    }
    void clearMachines()
    {
        session->DeleteAllMachines();
        session->tbMachines().open();
    }
    QStringList storedMachines(const QString &columns = QStringLiteral("MachineName"))
    {
        QStringList rows;
        QSqlQuery query = quorvex::store::runStatement(
            session->database(), QStringLiteral("SELECT %1 FROM Machines ORDER BY ID").arg(columns));
        while (query.next()) {
            QStringList values;
            for (int i = 0; i < query.record().count(); ++i)
                values << query.value(i).toString();
            rows << values.join(QLatin1Char('|'));
        }
        return rows;
    }
};

// Runs action on the modal dialog once its loop runs; a check that fails inside closes the
// dialog, so the test goes on to report it instead of waiting.
inline void whenModal(std::function<void(QWidget *)> action)
{
    QTimer::singleShot(0, [action] {
        QWidget *modal = QApplication::activeModalWidget();
        QVERIFY(modal);
        action(modal);
        if (QTest::currentTestFailed() && modal == QApplication::activeModalWidget())
            if (auto *dialog = qobject_cast<QDialog *>(modal))
                dialog->reject();
    });
}

// Types text into a widget one key at a time (QTest::keyClicks takes ASCII only).
inline void typeText(QWidget *widget, const QString &text)
{
    for (const QChar c : text) {
        const int key = c.unicode() < 0x80 ? QChar(c).toUpper().unicode() : 0;
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, QString(c));
        QApplication::sendEvent(widget, &press);
        QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, QString(c));
        QApplication::sendEvent(widget, &release);
    }
}

inline QStringList itemsOf(const QComboBox *box)
{
    QStringList items;
    for (int i = 0; i < box->count(); ++i)
        items << box->itemText(i);
    return items;
}

} // namespace dialogtest
