// Facts about the running process that Windows programs take from the system: the path of the
// executable and the command line. Both are read from the kernel, so they are right before any
// QCoreApplication exists and whatever the working folder is.
//
// Thread safety: both functions may be called from any thread.
#pragma once

#include <QString>
#include <QStringList>

namespace quorvex::platform {

// Absolute path of the running executable, symbolic links resolved; where it was started from
// even when the file has since been replaced or removed.
QString executablePath();

// The command-line arguments after the program name, as the process received them.
QStringList processArguments();

} // namespace quorvex::platform
