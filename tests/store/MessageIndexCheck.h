// Checks of the full-text index against Events, shared by the store tests and the program tests
// (no test framework in here): FTS5's own integrity check, and whether a full-text query finds
// exactly the rows that a LIKE scan finds for a word.
#pragma once

#include <QRegularExpression>
#include <QSet>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>

namespace storetest {

// FTS5's own check of the index against Events; empty when it passes, else SQLite's text.
inline QString messageIndexProblem(QSqlDatabase &db)
{
    QSqlQuery q(db);
    if (q.exec(QStringLiteral("INSERT INTO _EventsMessageIndex(_EventsMessageIndex, rank) VALUES "
                              "('integrity-check', 1)")))
        return {};
    return q.lastError().text();
}

// The IDs of the rows the statement gives, in order.
inline QList<qint64> idsOf(QSqlDatabase &db, const QString &sql, const QString &word, QString *error)
{
    QSqlQuery q(db);
    q.setForwardOnly(true);
    QList<qint64> ids;
    if (!q.prepare(sql)) {
        *error += q.lastError().text() + u'\n';
        return ids;
    }
    q.addBindValue(word);
    if (!q.exec())
        *error += q.lastError().text() + u'\n';
    while (q.next())
        ids << q.value(0).toLongLong();
    return ids;
}

// For each word (letters and digits only): the events a full-text query finds against those whose
// message holds the word, found by a LIKE scan and kept where the word stands whole (the index
// splits messages at every character that is not a letter or digit, without regard to case).
// Empty when they agree for every word; else what differs.
inline QString fullTextDifferences(QSqlDatabase &db, const QStringList &words)
{
    QString problems;
    const QRegularExpression separators(QStringLiteral("[^\\p{L}\\p{N}]+"));
    for (const QString &word : words) {
        const QList<qint64> found = idsOf(
            db,
            QStringLiteral(
                "SELECT rowid FROM _EventsMessageIndex WHERE _EventsMessageIndex MATCH ? ORDER BY rowid"),
            word, &problems);
        QList<qint64> scanned;
        QSqlQuery q(db);
        q.setForwardOnly(true);
        q.prepare(QStringLiteral("SELECT ID, _Message FROM Events WHERE _Message LIKE ? ORDER BY ID"));
        q.addBindValue(u'%' + word + u'%');
        if (!q.exec())
            problems += q.lastError().text() + u'\n';
        while (q.next()) {
            const QStringList tokens = q.value(1).toString().split(separators, Qt::SkipEmptyParts);
            if (tokens.contains(word, Qt::CaseInsensitive))
                scanned << q.value(0).toLongLong();
        }
        if (found != scanned) {
            QStringList a, b;
            for (qint64 id : found)
                a << QString::number(id);
            for (qint64 id : scanned)
                b << QString::number(id);
            problems += QStringLiteral("\"%1\": the index finds %2 rows (%3), a LIKE scan %4 (%5)\n")
                            .arg(word)
                            .arg(found.size())
                            .arg(a.mid(0, 10).join(u','))
                            .arg(scanned.size())
                            .arg(b.mid(0, 10).join(u','));
        }
    }
    return problems;
}

} // namespace storetest
