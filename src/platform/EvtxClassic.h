// The classic side of .evtx logs, as Windows' own classic event log interface serves them: the
// records of an .evtx file as EVENTLOGRECORDs (record number, times, EventID with qualifiers,
// event type from level and keywords, category from the task, source, computer, SID, insertion
// strings, binary data), written out as an .evt image that EvtReader walks like any log; and
// clearing an .evtx log.
#pragma once

#include "platform/EvtxFile.h"
#include "platform/WinError.h"

#include <QByteArray>
#include <QIODevice>
#include <QString>
#include <QStringView>
#include <vector>

namespace quorvex::platform {

// Whether a path names an .evtx file (by its extension, in any case).
bool isEvtxPath(QStringView path);
// Whether a file holds an .evtx log (by its signature, whatever its name: Windows writes the
// backup of such a log in its own format under any name).
bool isEvtxFile(const QString &path);

// Writes the bytes of an .evt log equivalent to an .evtx file to `out` (from its start, a
// device that can seek back to write the header last), oldest record first, one record at a
// time; record numbers are the low 32 bits of the record identifiers. ERROR_SUCCESS, or the
// reader's error, ERROR_WRITE_FAULT or ERROR_FILE_TOO_LARGE (beyond the 32-bit offsets of a
// classic log) with the reason in *why. Damaged chunks and records are left out and listed in
// *problems.
WinError evtxClassicImage(const QString &path, QIODevice &out, QString *why = nullptr,
                          std::vector<EvtxProblem> *problems = nullptr);

// ClearEventLog on an .evtx file: with a backup path, first copies the log there
// (ERROR_ALREADY_EXISTS when that file exists; nothing changes then); then the log becomes an
// empty .evtx of the same size whose next record identifier goes on from the old one.
WinError clearEvtxFile(const QString &path, const QString &backupPath = {});

} // namespace quorvex::platform
