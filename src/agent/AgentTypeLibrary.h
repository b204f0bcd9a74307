// The agent's type library: the identifiers Quorvex binds to (library, interface and class GUIDs,
// version 2.30, names, help strings, dispatch ids and parameters of IEventLogParser). The text is
// embedded in the agent program as the ELF section ".qv_typelib" (the program's "TYPELIB"
// resource) and read back from the program file by the registration, which must not run it.
//
// Threads: plain functions, callable from any thread.
#pragma once

#include <QList>
#include <QString>
#include <cstdint>

// The section the text is embedded in.
#define QUORVEX_AGENT_TYPELIB_SECTION ".qv_typelib"

namespace quorvex::agent {

// The description (JSON), for the agent program to embed.
inline constexpr char kTypeLibraryText[] =
    R"({"name": "QuorvexAgent", "guid": "{37BAE4B3-31D8-4212-A397-6075E06CDAEF}",
 "majorVersion": 2, "minorVersion": 30, "lcid": 1033, "platform": "win32",
 "helpString": "QuorvexAgent Library",
 "imports": [{"name": "stdole", "majorVersion": 2, "minorVersion": 0, "file": "stdole2.tlb"}],
 "interface": {"name": "IEventLogParser", "guid": "{1CC71D68-A08A-47E8-A4D9-73791CD4B833}",
  "base": "IDispatch", "oleautomation": true, "dual": false, "majorVersion": 2, "minorVersion": 22,
  "helpString": "Dispatch interface for EventLogParser Object",
  "methods": [
   {"dispid": 1, "name": "OpenEventLogData", "params": [
     {"name": "LogName", "type": "BSTR", "dir": "in"},
     {"name": "RecordsReturned", "type": "long", "dir": "out"}]},
   {"dispid": 2, "name": "CloseEventLogData", "params": []},
   {"dispid": 3, "name": "ReadEventLogRecord", "params": [
     {"name": "RecordNumber", "type": "long", "dir": "out"},
     {"name": "GenerateDateTime", "type": "double", "dir": "out"},
     {"name": "EventID", "type": "long", "dir": "out"},
     {"name": "EventType", "type": "long", "dir": "out"},
     {"name": "EventCategory", "type": "BSTR", "dir": "out"},
     {"name": "SourceName", "type": "BSTR", "dir": "out"},
     {"name": "ComputerName", "type": "BSTR", "dir": "out"},
     {"name": "Msg", "type": "BSTR", "dir": "out"},
     {"name": "UserID", "type": "BSTR", "dir": "out"}]},
   {"dispid": 4, "name": "ClearEventLog", "params": [
     {"name": "LogName", "type": "BSTR", "dir": "in"},
     {"name": "BackupFileName", "type": "BSTR", "dir": "in"}]},
   {"dispid": 5, "name": "GetLastError", "params": [
     {"name": "LastError", "type": "BSTR", "dir": "out"}]}]},
 "coclass": {"name": "EventLogParser", "guid": "{D1ABBBBE-90F2-42AA-AF25-E93E9E92FFD7}",
  "creatable": true, "defaultInterface": "IEventLogParser", "majorVersion": 2, "minorVersion": 22,
  "helpString": "EventLogParser Object"}})";

struct TypeLibParam
{
    QString name;
    QString type;
    bool out = false;
};

struct TypeLibMethod
{
    int dispid = 0;
    QString name;
    QList<TypeLibParam> params;
};

struct TypeLibraryInfo
{
    QString name;
    QString guid;
    int majorVersion = 0;
    int minorVersion = 0;
    std::uint32_t lcid = 0;
    QString helpString;
    QString interfaceName;
    QString interfaceGuid;
    QString interfaceHelpString;
    int interfaceMajorVersion = 0;
    int interfaceMinorVersion = 0;
    QList<TypeLibMethod> methods;
    QString className;
    QString classGuid;
    QString classHelpString;
    int classMajorVersion = 0;
    int classMinorVersion = 0;

    // "2.30"
    QString versionText() const;
};

// Parses the embedded text; false with *error when it is not a type library description.
bool ParseTypeLibrary(const QByteArray &text, TypeLibraryInfo &info, QString *error);

// The description embedded in this build (the text above, parsed).
const TypeLibraryInfo &BuiltInTypeLibrary();

// Reads the description out of an agent program file without running it. False with *error
// "Type library not found" when the file is missing or holds none.
bool ReadTypeLibraryFromFile(const QString &programFile, TypeLibraryInfo &info, QString *error);

} // namespace quorvex::agent
