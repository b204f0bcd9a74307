// The application error handler: the full stop rule, and an exception thrown by a command is
// shown while the message loop goes on.
#include "foundation/Exception.h"
#include "foundation/gui/BaseForms.h"
#include "foundation/gui/ErrorHandler.h"

#include <QTest>
#include <QTimer>
#include <stdexcept>

using namespace quorvex::gui;

class TestErrorHandler : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // errorBoxText appends a full stop unless the text already ends with one; a closing '?' still
    // gets it, and an empty text becomes ".".
    void fullStop_data()
    {
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("shown");
        QTest::newRow("ends with a stop") << "Access is denied."
                                          << "Access is denied.";
        QTest::newRow("without") << "UNSUPPORTED DATABASE VERSION"
                                 << "UNSUPPORTED DATABASE VERSION.";
        QTest::newRow("ends with other mark") << "Stop process?"
                                              << "Stop process?.";
        QTest::newRow("empty") << ""
                               << ".";
    }

    void fullStop()
    {
        QFETCH(QString, message);
        QFETCH(QString, shown);
        QCOMPARE(errorBoxText(message), shown);
    }

    // The three zero-delay timers fire in order on one loop. Both throws reach the box hook with
    // the full stop added and the display name as caption, and the third timer still runs and
    // quits the loop.
    void exceptionReachingTheLoopIsShownAndTheLoopGoesOn()
    {
        QStringList boxes;
        setErrorBoxHook([&](const QString &text, const QString &caption) { boxes << caption + "|" + text; });
        QEventLoop loop;
        bool later = false;
        QTimer::singleShot(0, this,
                           [] { throw quorvex::Exception(QStringLiteral("Table Machines is busy")); });
        QTimer::singleShot(0, this, [] { throw std::runtime_error("Disk full."); });
        QTimer::singleShot(0, this, [&] {
            later = true;
            loop.quit();
        });
        loop.exec();
        // The hook is removed before the checks, because a failing QVERIFY returns at once and
        // would leave it installed.
        setErrorBoxHook({});
        QVERIFY(later);
        QCOMPARE(boxes, (QStringList{"Quorvex|Table Machines is busy.", "Quorvex|Disk full."}));
    }

    // Windows that catch a command's failure themselves hand it to the same box.
    void windowsReportThroughTheSameBox()
    {
        QStringList boxes;
        setErrorBoxHook([&](const QString &text, const QString &caption) { boxes << caption + "|" + text; });
        ApplicationHandleException(nullptr,
                                   quorvex::Exception(QStringLiteral("UNSUPPORTED DATABASE VERSION")));
        setErrorBoxHook({});
        QCOMPARE(boxes, QStringList{"Quorvex|UNSUPPORTED DATABASE VERSION."});
    }
};

int main(int argc, char **argv)
{
    // The caption "Quorvex" in every expected box comes from this display name.
    ZulApplication app(argc, argv);
    ZulApplication::setApplicationDisplayName(QStringLiteral("Quorvex"));
    TestErrorHandler test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_ErrorHandler.moc"
