// The classic side of .evtx logs, as Windows' own classic event log interface serves them: the
// records of an .evtx file as EVENTLOGRECORDs (record number, times, EventID with qualifiers,
// event type from level and keywords, category from the task, source, computer, SID, insertion
// strings, binary data), held as an in-memory .evt image that EvtReader walks like any log; and
// clearing an .evtx log.
#pragma once

#include "platform/EvtxFile.h"
#include "platform/WinError.h"

#include <QByteArray>
#include <QString>
#include <QStringView>
#include <vector>

namespace quorvex::platform {

// Whether a path names an .evtx file (by its extension, in any case).
bool isEvtxPath(QStringView path);
// Whether a file holds an .evtx log (by its signature, whatever its name: Windows writes the
// backup of such a log in its own format under any name).
bool isEvtxFile(const QString &path);

// Reads an .evtx file into the bytes of an equivalent .evt log, oldest record first; record
// numbers are the low 32 bits of the record identifiers. ERROR_SUCCESS, or the reader's error
// with the reason in *why. Damaged chunks and records are left out and listed in *problems.
WinError evtxClassicImage(const QString &path, QByteArray &image, QString *why = nullptr,
                          std::vector<EvtxProblem> *problems = nullptr);

// ClearEventLog on an .evtx file: with a backup path, first copies the log there
// (ERROR_ALREADY_EXISTS when that file exists; nothing changes then); then the log becomes an
// empty .evtx of the same size whose next record identifier goes on from the old one.
WinError clearEvtxFile(const QString &path, const QString &backupPath = {});

} // namespace quorvex::platform
