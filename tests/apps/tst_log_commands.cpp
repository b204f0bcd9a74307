// "quorvex-cli log info/export" as a user runs them, on logs made by our writer.
#include "CliRun.h"
#include "platform/EvtFile.h"
#include "platform/EvtxWriter.h"
#include "platform/Sid.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QXmlStreamReader>
#include <QtTest>

#include <sys/stat.h>

using namespace quorvex::platform;

// Slots run in declaration order. initTestCase writes the three-record m_log and keeps its records
// in m_records, which the later slots compare with. The slots that damage a log work on copies, so
// m_log is never changed.
class TstLogCommands : public QObject
{
    Q_OBJECT

private:
    using Result = clirun::BytesResult;
    // Returns stdout as raw bytes, so tests can check for bytes such as ESC or CR that must never
    // be printed.
    static Result cli(const QStringList &args) { return clirun::cliBytes(args); }

    // RFC 4180: fields separated by commas, quoted fields may hold commas, quotes (doubled) and
    // line breaks; records end with CR LF.
    static QList<QStringList> parseCsv(const QString &text)
    {
        // A small state machine. Inside quotes, a doubled quote adds one quote and a single quote
        // closes the field. Outside quotes, a comma ends the field and CR LF ends the record. A
        // lone CR or LF is kept in the field, and text after the last CR LF is not returned as a
        // row. Example: "a,""b""",c followed by CR LF gives [a,"b"] and [c].
        QList<QStringList> rows;
        QStringList row;
        QString field;
        bool quoted = false;
        for (qsizetype i = 0; i < text.size(); ++i) {
            const QChar c = text[i];
            if (quoted) {
                if (c == u'"' && i + 1 < text.size() && text[i + 1] == u'"') {
                    field += u'"';
                    ++i;
                } else if (c == u'"') {
                    quoted = false;
                } else {
                    field += c;
                }
            } else if (c == u'"') {
                quoted = true;
            } else if (c == u',') {
                row << field;
                field.clear();
            } else if (c == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') {
                row << field;
                rows << row;
                row.clear();
                field.clear();
                ++i;
            } else {
                field += c;
            }
        }
        return rows;
    }

    QTemporaryDir m_dir;
    QString m_log;
    std::vector<EvtRecord> m_records;

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        m_log = m_dir.filePath(QStringLiteral("Application.evt"));
        // The info slot expects this log to be 65536 bytes, both its file size and its maximum
        // size.
        EvtWriter writer(0x10000, 0);
        for (int k = 0; k < 3; ++k) {
            EvtRecord r;
            // The records are one hour apart, and each is written 2 s after it was generated.
            r.timeGenerated = 1700000000 + quint32(k) * 3600;
            r.timeWritten = r.timeGenerated + 2;
            // For k = 0, 1, 2 the IDs are 0xC0000007, 0xC0010007 and 0xC0020007. The low 16 bits
            // are always 7.
            r.eventId = 0xC0000000u + 0x10000u * quint32(k) + 7;
            r.eventType = k == 1 ? EVENTLOG_WARNING_TYPE : EVENTLOG_AUDIT_FAILURE;
            r.eventCategory = quint16(k);
            // Commas and quotes in the source names exercise CSV quoting.
            r.sourceName = QStringLiteral("Source, \"quoted\" %1").arg(k);
            r.computerName = QStringLiteral("WS-\u00e4%1").arg(k);
            // Only the third record has no SID, so exports of an empty SID are compared through
            // sidToString as well.
            if (k != 2)
                r.sid = *sidFromString(u"S-1-5-21-1-2-3-500");
            r.strings =
                QStringList{QStringLiteral("line one\r\nline two"), QStringLiteral("tab\there \\ \"q\""),
                            QStringLiteral("\U0001F600 emoji\x1b[2J")}
                    .mid(0, k + 1);
            r.data = k ? QByteArray::fromHex("00ff10") : QByteArray();
            quint32 number = 0;
            QCOMPARE(writer.append(r, &number), ERROR_SUCCESS);
            // The number assigned by the writer is stored, because the exports are compared with
            // it.
            r.recordNumber = number;
            m_records.push_back(r);
        }
        QCOMPARE(writer.save(m_log), ERROR_SUCCESS);
    }

    // An .evtx log (even under another name): info, classic records as CSV, the XML of both
    // kinds, and a damaged chunk named while the others print.
    void evtxLogs()
    {
        EvtxWriter writer(4);
        // The 400 events cycle through the three classic records. Each odd one becomes a
        // Security-Auditing audit success that carries one named data value instead of classic
        // strings.
        for (int k = 0; k < 400; ++k) {
            EvtxEvent e =
                EvtxEvent::fromClassic(m_records[std::size_t(k % 3)], QStringLiteral("Application"));
            e.timeCreated = unixToFiletime(1700000000u + quint32(k));
            if (k % 2) {
                e.hasQualifiers = false;
                e.providerName = QStringLiteral("Microsoft-Windows-Security-Auditing");
                e.keywords = kEvtxKeywordAuditSuccess;
                e.classicStrings = false;
                e.data = {{QStringLiteral("TargetUserName"),
                           EvtxValue::string(QStringLiteral("<user %1>").arg(k))}};
            }
            QCOMPARE(writer.append(e), ERROR_SUCCESS);
        }
        const QString path = m_dir.filePath(QStringLiteral("Security.evtx"));
        QCOMPARE(writer.save(path, true), ERROR_SUCCESS);

        Result r = cli({QStringLiteral("log"), QStringLiteral("info"), path});
        QCOMPARE(r.exitCode, 0);
        // The info output of this log must show 400 records and the DIRTY mark.
        QVERIFY2(r.out.contains("Number of records:  400\n") && r.out.contains("(DIRTY)"), r.out.constData());

        r = cli({QStringLiteral("log"), QStringLiteral("export"), path, QStringLiteral("--format"),
                 QStringLiteral("csv")});
        QCOMPARE(r.exitCode, 0);
        const QList<QStringList> rows = parseCsv(QString::fromUtf8(r.out));
        // A header row plus 400 events.
        QCOMPARE(rows.size(), 401);
        // The first event comes from m_records[0]: ID 0xc0000007, code 7, Audit Failure. Its
        // written time is 2 s after its generated time.
        QCOMPARE(rows[1].mid(0, 6),
                 (QStringList{u"1"_qs, u"2023-11-14T22:13:20Z"_qs, u"2023-11-14T22:13:22Z"_qs,
                              u"0xc0000007"_qs, u"7"_qs, u"Audit Failure"_qs}));
        QCOMPARE(rows[2][5], u"Audit Success"_qs);
        // For the odd events, the Strings column holds a JSON array of the named data values.
        QCOMPARE(rows[2][10], u"[\"<user 1>\"]"_qs);

        r = cli({QStringLiteral("log"), QStringLiteral("export"), path, QStringLiteral("--format"),
                 QStringLiteral("xml")});
        QCOMPARE(r.exitCode, 0);
        QXmlStreamReader xml(r.out);
        int events = 0;
        while (!xml.atEnd()) {
            if (xml.readNext() == QXmlStreamReader::StartElement && xml.name() == u"Event")
                ++events;
        }
        QVERIFY2(!xml.hasError(), qPrintable(xml.errorString()));
        QCOMPARE(events, 400);
        // The angle brackets of the data value are escaped in the XML.
        QVERIFY(r.out.contains("<Data Name=\"TargetUserName\">&lt;user 1&gt;</Data>"));
        // The classic kind as XML too.
        r = cli({QStringLiteral("log"), QStringLiteral("export"), m_log, QStringLiteral("--format=xml")});
        QCOMPARE(r.exitCode, 0);
        // 49152 is 0xC000, the upper 16 bits of 0xC0000007, and 7 is the lower 16 bits.
        QVERIFY2(r.out.contains("<EventID Qualifiers=\"49152\">7</EventID>"), r.out.constData());
        QVERIFY(r.out.contains("<Data>line one\r\nline two</Data>") || r.out.contains("<Data>line one"));

        // A chunk whose records changed: skipped and named, the others printed, exit 1.
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadWrite));
        // According to the expected message, chunk 1 starts at file offset 0x11000, so these two
        // bytes land 0x400 bytes into it.
        f.seek(0x1000 + 0x10000 + 0x400);
        f.write("XX");
        f.close();
        r = cli({QStringLiteral("log"), QStringLiteral("export"), path, QStringLiteral("--format"),
                 QStringLiteral("csv")});
        // A damaged chunk gives exit 1, yet the records of the other chunks are still printed.
        QCOMPARE(r.exitCode, 1);
        QVERIFY2(r.err.contains("chunk 1 (file offset 0x11000): the checksum of its event records is wrong"),
                 qPrintable(r.err));
        QVERIFY(parseCsv(QString::fromUtf8(r.out)).size() > 100);
    }

    void info()
    {
        const Result r = cli({QStringLiteral("log"), QStringLiteral("info"), m_log});
        QCOMPARE(r.exitCode, 0);
        const QString text = QString::fromUtf8(r.out);
        // After three appends, the oldest record is 1 and the next one is 4.
        for (const char *line :
             {"Version:            1.1\n", "File size:          65536 bytes\n",
              "Maximum size:       65536 bytes\n", "Flags:              0x00000000 (none)\n",
              "Start offset:       0x00000030\n", "Oldest record:      1\n", "Next record:        4\n",
              "Number of records:  3\n", "Recovered:          no\n"})
            QVERIFY2(text.contains(QString::fromLatin1(line)), line);
    }

    void exportText()
    {
        const Result r = cli({QStringLiteral("log"), QStringLiteral("export"), m_log});
        QCOMPARE(r.exitCode, 0);
        const QString text = QString::fromUtf8(r.out);
        QVERIFY(
            text.startsWith(QStringLiteral("Record 1\nGenerated:  2023-11-14T22:13:20Z\n"
                                           "Written:    2023-11-14T22:13:22Z\nEvent ID:   0xc0000007 (7)\n"
                                           "Type:       Audit Failure\n")));
        QVERIFY(text.contains(QStringLiteral("User SID:   S-1-5-21-1-2-3-500\n")));
        QVERIFY(text.contains(QStringLiteral("Computer:   WS-\u00e41\n")));
        QVERIFY(
            text.contains(QStringLiteral("String 3:   \U0001F600 emoji\\u001b[2J\nData:       00ff10\n")));
        // Control characters from the log are shown, never sent to the terminal.
        QVERIFY(text.contains(QStringLiteral("String 1:   line one\\r\\nline two\n")));
        // A tab becomes the two characters \t, while a backslash from the log is printed unchanged
        // and not doubled.
        QVERIFY(text.contains(QStringLiteral("String 2:   tab\\there \\ \"q\"\n")));
        // The raw stdout bytes must contain no ESC, CR or tab at all.
        QVERIFY(!r.out.contains('\x1b') && !r.out.contains('\r') && !r.out.contains('\t'));
    }

    void exportCsvParsesBack()
    {
        const Result r = cli({QStringLiteral("log"), QStringLiteral("export"), m_log,
                              QStringLiteral("--format"), QStringLiteral("csv")});
        QCOMPARE(r.exitCode, 0);
        const QList<QStringList> rows = parseCsv(QString::fromUtf8(r.out));
        QCOMPARE(rows.size(), 4);
        QCOMPARE(rows[0].join(u','),
                 QStringLiteral("RecordNumber,TimeGenerated,TimeWritten,EventID,EventCode,"
                                "EventType,Category,Source,Computer,UserSID,Strings,Data"));
        for (size_t i = 0; i < m_records.size(); ++i) {
            const EvtRecord &want = m_records[i];
            const QStringList &row = rows[qsizetype(i) + 1];
            QCOMPARE(row.size(), 12);
            QCOMPARE(row[0], QString::number(want.recordNumber));
            // The event ID is printed as 8 lowercase hex digits, for example 0xc0010007 for the
            // second record. The code column holds the low 16 bits.
            QCOMPARE(row[3], QStringLiteral("0x%1").arg(want.eventId, 8, 16, QChar(u'0')));
            QCOMPARE(row[4], QString::number(want.eventId & 0xFFFF));
            QCOMPARE(row[6], QString::number(want.eventCategory));
            QCOMPARE(row[7], want.sourceName);
            QCOMPARE(row[8], want.computerName);
            QCOMPARE(row[9], sidToString(want.sid));
            QStringList strings;
            // The Strings column is a JSON array that must give back the record's strings exactly,
            // control characters included.
            for (const QJsonValue &v : QJsonDocument::fromJson(row[10].toUtf8()).array())
                strings << v.toString();
            QCOMPARE(strings, want.strings);
            // Data is lowercase hex, and empty for the first record.
            QCOMPARE(row[11], QString::fromLatin1(want.data.toHex()));
        }
    }

    void exportJsonParses()
    {
        const Result r =
            cli({QStringLiteral("log"), QStringLiteral("export"), m_log, QStringLiteral("--format=json")});
        QCOMPARE(r.exitCode, 0);
        QJsonParseError error;
        const QJsonDocument doc = QJsonDocument::fromJson(r.out, &error);
        QCOMPARE(error.error, QJsonParseError::NoError);
        const QJsonArray records = doc.array();
        QCOMPARE(records.size(), 3);
        for (size_t i = 0; i < m_records.size(); ++i) {
            const EvtRecord &want = m_records[i];
            const QJsonObject o = records[qsizetype(i)].toObject();
            QCOMPARE(o[QStringLiteral("recordNumber")].toInt(), int(want.recordNumber));
            // timeWritten is compared as the ISO form of its UTC seconds.
            QCOMPARE(o[QStringLiteral("timeWritten")].toString(),
                     QDateTime::fromSecsSinceEpoch(want.timeWritten, Qt::UTC).toString(Qt::ISODate));
            QCOMPARE(o[QStringLiteral("eventType")].toString(), evtTypeName(want.eventType));
            QCOMPARE(o[QStringLiteral("source")].toString(), want.sourceName);
            QCOMPARE(o[QStringLiteral("computer")].toString(), want.computerName);
            QCOMPARE(o[QStringLiteral("userSid")].toString(), sidToString(want.sid));
            QCOMPARE(o[QStringLiteral("strings")].toVariant().toStringList(), want.strings);
            QCOMPARE(o[QStringLiteral("data")].toString(), QString::fromLatin1(want.data.toHex()));
        }
    }

    void damagedFilePrintsWhatCameBefore()
    {
        QFile f(m_log);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QByteArray bytes = f.readAll();
        // Record 3's trailing length no longer matches.
        const quint32 end = qFromLittleEndian<quint32>(bytes.constData() + 0x14);
        qToLittleEndian<quint32>(0x44, bytes.data() + end - 4);
        // The damaged bytes go to a new file, so m_log stays intact for the other slots.
        const QString damaged = m_dir.filePath(QStringLiteral("damaged.evt"));
        QFile g(damaged);
        QVERIFY(g.open(QIODevice::WriteOnly));
        g.write(bytes);
        g.close();

        const Result r = cli({QStringLiteral("log"), QStringLiteral("export"), damaged,
                              QStringLiteral("--format"), QStringLiteral("json")});
        QCOMPARE(r.exitCode, 1);
        // The two intact records before the damage are still printed as valid JSON. Stderr gets
        // one line naming the file and the record's offset.
        QCOMPARE(QJsonDocument::fromJson(r.out).array().size(), 2);
        QCOMPARE(r.err.count(u'\n'), 1);
        QVERIFY2(
            r.err.contains(damaged + QStringLiteral(": The event log file is damaged (record at offset 0x")),
            qPrintable(r.err));

        const Result missing =
            cli({QStringLiteral("log"), QStringLiteral("info"), m_dir.filePath(QStringLiteral("no.evt"))});
        QCOMPARE(missing.exitCode, 1);
        QVERIFY(missing.err.contains(QStringLiteral("no.evt: The file was not found")));
        // A missing file gives exit 1 and nothing on stdout.
        QVERIFY(missing.out.isEmpty());
    }

    void partsSharingBytesStillFitTheOutput()
    {
        // A damaged record whose strings and data point at its source name: each part is
        // printed in full, so the output is far larger than three times the record.
        const int n = 1 << 20;
        EvtRecord r;
        r.sourceName = QString(n, QChar(1)); // 6 bytes each in JSON
        EvtWriter writer(0x400000);
        QCOMPARE(writer.append(r), ERROR_SUCCESS);
        QByteArray bytes = writer.bytes();
        // rec points at the first record, just after the file header.
        char *rec = bytes.data() + kEvtHeaderSize;
        qToLittleEndian<quint16>(1, rec + EvtRecordField::NumStrings);
        qToLittleEndian<quint32>(kEvtRecordFixedSize, rec + EvtRecordField::StringOffset);
        // Both the single string and the data now start at the source name's offset. With 2n bytes
        // of data, they cover the name's UTF-16 bytes.
        qToLittleEndian<quint32>(kEvtRecordFixedSize, rec + EvtRecordField::DataOffset);
        qToLittleEndian<quint32>(2 * n, rec + EvtRecordField::DataLength);
        const QString path = m_dir.filePath(QStringLiteral("shared.evt"));
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        f.close();

        const Result out =
            cli({QStringLiteral("log"), QStringLiteral("export"), path, QStringLiteral("--format=json")});
        // The overlapping record is exported in full with exit 0, not refused.
        QCOMPARE(out.exitCode, 0);
        const QJsonObject o = QJsonDocument::fromJson(out.out).array().at(0).toObject();
        QCOMPARE(o[QStringLiteral("source")].toString(), r.sourceName);
        QCOMPARE(o[QStringLiteral("strings")].toVariant().toStringList(), QStringList{r.sourceName});
        // 2n data bytes in hex give 4n characters, for example 4194304 for n = 1048576.
        QCOMPARE(o[QStringLiteral("data")].toString().size(), 4 * n);
    }

    void outputThatCannotBeWrittenFails()
    {
        // A full disk must not leave a cut-off export that looks complete.
        for (const QStringList &args : {QStringList{QStringLiteral("log"), QStringLiteral("export"), m_log},
                                        QStringList{QStringLiteral("log"), QStringLiteral("info"), m_log}}) {
            QProcess p;
            // Every write to /dev/full fails with a no-space error, so the cli has to notice that
            // its output failed.
            p.setStandardOutputFile(QStringLiteral("/dev/full"));
            p.start(QStringLiteral(QUORVEX_CLI), args);
            QVERIFY(p.waitForFinished(60000));
            // NormalExit means the process ended by itself and was not killed by a signal. The
            // exit code must then be 1.
            QCOMPARE(p.exitStatus(), QProcess::NormalExit);
            QCOMPARE(p.exitCode(), 1);
            QVERIFY(QString::fromUtf8(p.readAllStandardError())
                        .contains(QStringLiteral("cannot write the output")));
        }
    }

    // With --computer the texts come from that computer's message files: the admin computer
    // lacks the server-only source, the server has it.
    void exportWithTextsOfAComputer()
    {
        QTemporaryDir dir;
        const QString net = dir.filePath(QStringLiteral("net"));
        // This demo network has no seed. The test relies only on SRV01 having an Application log
        // with NightShift Backup records.
        QCOMPARE(cli({QStringLiteral("network"), QStringLiteral("demo"), net, QStringLiteral("--machines"),
                      QStringLiteral("6"), QStringLiteral("--events"), QStringLiteral("80"),
                      QStringLiteral("--modern"), QStringLiteral("0")})
                     .exitCode,
                 0);
        const QString log = net + QStringLiteral("/machines/SRV01/logs/Application.evt");
        int formatted[2] = {0, 0}, missing[2] = {0, 0};
        // The server is named with a leading double backslash, which must be accepted the same as
        // the bare name.
        const QString computers[2] = {QStringLiteral("adminpc"), QStringLiteral("\\\\SRV01")};
        for (int c = 0; c < 2; ++c) {
            const Result r =
                cli({QStringLiteral("log"), QStringLiteral("export"), log, QStringLiteral("--format"),
                     QStringLiteral("json"), QStringLiteral("--computer"), computers[c],
                     QStringLiteral("--network"), net});
            QCOMPARE(r.exitCode, 0);
            const QJsonArray records = QJsonDocument::fromJson(r.out).array();
            QVERIFY(!records.isEmpty());
            for (const QJsonValue &v : records) {
                const QJsonObject o = v.toObject();
                const QString message = o.value(QStringLiteral("message")).toString();
                (message.isEmpty() ? missing : formatted)[c] += 1;
                // With the admin computer's texts, only NightShift Backup events may lack a
                // message.
                if (message.isEmpty())
                    QCOMPARE(o.value(QStringLiteral("source")).toString(),
                             QStringLiteral("NightShift Backup"));
                for (const QJsonValue &insert : o.value(QStringLiteral("strings")).toArray())
                    if (!message.isEmpty() && !insert.toString().startsWith(QStringLiteral("%%")))
                        QVERIFY2(message.contains(insert.toString()), qPrintable(message));
            }
        }
        QVERIFY(missing[0] > 0 && formatted[0] > 0);
        QCOMPARE(missing[1], 0);
        // The server formats every record, so its count equals the admin computer's formatted and
        // missing counts together.
        QCOMPARE(formatted[1], formatted[0] + missing[0]);

        // The upper-case ADMINPC is accepted, and the text format explains an empty message.
        const Result text =
            cli({QStringLiteral("log"), QStringLiteral("export"), log, QStringLiteral("--computer"),
                 QStringLiteral("ADMINPC"), QStringLiteral("--network"), net});
        QVERIFY(text.out.contains("Message:    (none: source \"NightShift Backup\" of log Application is not "
                                  "registered on this computer)"));
        const Result csv =
            cli({QStringLiteral("log"), QStringLiteral("export"), log, QStringLiteral("--format=csv"),
                 QStringLiteral("--computer"), QStringLiteral("SRV01"), QStringLiteral("--network"), net});
        QVERIFY(csv.out.startsWith("RecordNumber,") &&
                csv.out.left(csv.out.indexOf('\n')).endsWith(",CategoryText,Message\r"));

        const Result unknown =
            cli({QStringLiteral("log"), QStringLiteral("export"), log, QStringLiteral("--computer"),
                 QStringLiteral("NOBODY"), QStringLiteral("--network"), net});
        // An unknown computer gives exit 1 and nothing on stdout.
        QCOMPARE(unknown.exitCode, 1);
        QVERIFY2(unknown.err.contains(QStringLiteral("no computer \"NOBODY\"")), qPrintable(unknown.err));
        QVERIFY(unknown.out.isEmpty());
    }

    // A pipe or a device in a log's place is refused at once, naming it, instead of waiting for a
    // writer for ever or reading without end.
    void pipesAndDevicesAreRefused()
    {
        const QString fifo = m_dir.filePath(QStringLiteral("fifo.evt"));
        const QString zero = m_dir.filePath(QStringLiteral("zero.evt"));
        // Makes a FIFO that no one writes to, and a symlink that leads to /dev/zero. Through the
        // link the command sees the device.
        QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        QVERIFY(QFile::link(QStringLiteral("/dev/zero"), zero));
        for (const auto &[path, kind] : {std::pair{fifo, QStringLiteral("a pipe (FIFO)")},
                                         std::pair{zero, QStringLiteral("a device")}}) {
            for (const QString &sub : {QStringLiteral("info"), QStringLiteral("export")}) {
                const Result r = cli({QStringLiteral("log"), sub, path});
                // Both info and export must refuse each kind at once, with exit 1, nothing on
                // stdout and the path named.
                QCOMPARE(r.exitCode, 1);
                QVERIFY(r.out.isEmpty());
                QVERIFY2(r.err.contains(path + QStringLiteral(": is %1, not a plain file").arg(kind)),
                         qPrintable(r.err));
            }
        }
    }

    // Help exits 0 and prints to stdout. Every usage error exits 2 and prints to stderr.
    void usage_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("says");
        const QString log = QStringLiteral("log");
        QTest::newRow("log --help") << QStringList{log, QStringLiteral("--help")} << 0
                                    << QStringLiteral("Usage: ");
        QTest::newRow("info --help") << QStringList{log, QStringLiteral("info"), QStringLiteral("--help")}
                                     << 0 << QStringLiteral("log info FILE.evt");
        QTest::newRow("export --help") << QStringList{log, QStringLiteral("export"), QStringLiteral("--help")}
                                       << 0 << QStringLiteral("--format text|csv|json");
        QTest::newRow("no command") << QStringList{log} << 2 << QStringLiteral("Usage: ");
        QTest::newRow("unknown command")
            << QStringList{log, QStringLiteral("frob")} << 2 << QStringLiteral("unknown command 'frob'");
        QTest::newRow("no file") << QStringList{log, QStringLiteral("export")} << 2
                                 << QStringLiteral("FILE.evt");
        QTest::newRow("two files") << QStringList{log, QStringLiteral("info"), QStringLiteral("a"),
                                                  QStringLiteral("b")}
                                   << 2 << QStringLiteral("one FILE.evt");
        QTest::newRow("bad format") << QStringList{log, QStringLiteral("export"), QStringLiteral("a.evt"),
                                                   QStringLiteral("--format"), QStringLiteral("yaml")}
                                    << 2 << QStringLiteral("unknown format 'yaml'");
        QTest::newRow("format without value")
            << QStringList{log, QStringLiteral("export"), QStringLiteral("a.evt"), QStringLiteral("--format")}
            << 2 << QStringLiteral("--format needs a value");
        QTest::newRow("network without computer")
            << QStringList{log, QStringLiteral("export"), QStringLiteral("a.evt"),
                           QStringLiteral("--network"), QStringLiteral("net")}
            << 2 << QStringLiteral("--network goes with --computer");
        QTest::newRow("computer without value")
            << QStringList{log, QStringLiteral("export"), QStringLiteral("a.evt"),
                           QStringLiteral("--computer")}
            << 2 << QStringLiteral("--computer needs a value");
        QTest::newRow("unknown option")
            << QStringList{log, QStringLiteral("info"), QStringLiteral("--csv"), QStringLiteral("a.evt")} << 2
            << QStringLiteral("unknown option '--csv'");
    }

    void usage()
    {
        QFETCH(QStringList, args);
        QFETCH(int, exitCode);
        QFETCH(QString, says);
        const Result r = cli(args);
        QCOMPARE(r.exitCode, exitCode);
        // The text to search is stdout for exit 0 and stderr otherwise.
        const QString shown = exitCode == 0 ? QString::fromUtf8(r.out) : r.err;
        QVERIFY2(shown.contains(says), qPrintable(shown));
    }
};

// Builds main on QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(TstLogCommands)
#include "tst_log_commands.moc"
