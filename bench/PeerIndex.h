// The raw-insert peers of the capture benchmarks: a database of the store's schema whose
// full-text index is dropped (the limit of the design without it) or kept by a trigger per row
// (as the first release of the schema kept it).
#pragma once

#include <QFile>
#include <QString>

#include <cstdio>
#include <sqlite3.h>

namespace benchpeer {

enum class PeerIndex {
    None,     // no index: its table and triggers dropped
    RowByRow, // a trigger per row
};

// Turns the new database `file` of the store's schema into a peer's; says why on stderr when it
// cannot, naming `program`.
inline bool makePeerIndex(const QString &file, PeerIndex index, const char *program)
{
    const char *sql =
        index == PeerIndex::None
            ? "DROP TRIGGER _EventsMessageIndex_ai; DROP TRIGGER _EventsMessageIndex_ad; "
              "DROP TRIGGER _EventsMessageIndex_au; DROP TABLE _EventsMessageIndex;"
            : "DROP TRIGGER _EventsMessageIndex_ai; CREATE TRIGGER _EventsMessageIndex_ai AFTER "
              "INSERT ON events BEGIN INSERT INTO _EventsMessageIndex(rowid, _Message) VALUES "
              "(new.ID, new._Message); END;";
    sqlite3 *db = nullptr;
    const bool ok = sqlite3_open_v2(QFile::encodeName(file).constData(), &db, SQLITE_OPEN_READWRITE,
                                    nullptr) == SQLITE_OK &&
                    sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
    if (!ok)
        std::fprintf(stderr, "%s: cannot prepare %s: %s\n", program, qPrintable(file), sqlite3_errmsg(db));
    sqlite3_close(db);
    return ok;
}

} // namespace benchpeer
