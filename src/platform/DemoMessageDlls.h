// The message DLLs of the demo network, built once from the catalog: one PE file with a message
// table for each message file a source registers, and the roles of the computers that have it.
// Part of the demo network writer (DemoNetwork.h).
//
// Thread safety: buildDlls is reentrant; the result is read by the writers of every computer.
#pragma once

#include "platform/WinError.h"

#include <QByteArray>
#include <QString>

#include <vector>

namespace quorvex::platform::demo {

struct MessageDll
{
    QString relativePath; // below drives/C
    QByteArray image;
    unsigned on = 0; // roles whose computers have the file
};

// Every message file of the catalog; *error names the file that could not be built.
WinError buildDlls(std::vector<MessageDll> &dlls, QString *error);

} // namespace quorvex::platform::demo
