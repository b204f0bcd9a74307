// Writing the demo network's files: the folder writer every part writes through, and one
// computer's folder (machine.json, message DLLs on its C: drive, event logs, registry exports).
// Part of the demo network writer (DemoNetwork.h).
//
// Thread safety: one DemoFiles may be written through from several threads (it only counts under
// atomics); writeMachine is reentrant for distinct computers.
#pragma once

#include "platform/DemoMessageDlls.h"
#include "platform/DemoPlan.h"
#include "platform/WinError.h"

#include <QByteArrayView>
#include <QJsonObject>
#include <QString>

#include <atomic>
#include <vector>

namespace quorvex::platform::demo {

// Plain writes: a demo folder is new and nobody reads it while it is made, so there is no
// need for the flush and rename that the services' writes make.
class DemoFiles
{
public:
    explicit DemoFiles(const QString &root)
        : m_root(root)
    {}

    // Creates the folder below the root, with the folders above it.
    WinError makeFolder(const QString &relative, QString *error);
    // Writes a new file below the root (never over one that exists).
    WinError write(const QString &relative, QByteArrayView bytes, QString *error);

    quint64 files() const { return m_files.load(); }
    quint64 bytes() const { return m_bytes.load(); }

private:
    QString m_root;
    std::atomic<quint64> m_files{0};
    std::atomic<quint64> m_bytes{0};
};

// Indented JSON, as the files of the demo are written.
QByteArray jsonBytes(const QJsonObject &o);

// Writes machines/<NAME>/ of one computer with `events` events spread over its logs; *written
// counts the events appended (also when it fails midway).
WinError writeMachine(const Plan &plan, const MachinePlan &m, const std::vector<MessageDll> &dlls,
                      DemoFiles &out, int events, quint64 *written, QString *error);

} // namespace quorvex::platform::demo
