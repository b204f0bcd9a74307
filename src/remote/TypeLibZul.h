// Remote COM registration: the classes that write a type library's registration (its library,
// interface, class and application identity keys) into a computer's HKEY_CLASSES_ROOT, and
// remove it again, without running anything on that computer. The type library is read from the
// agent program's embedded description (agent/AgentTypeLibrary.h); its type infos are, in
// order, the interface and the class.
//
// Every registry operation connects to the computer and disconnects on its own; a failed
// connection, key creation or value write stops the chain and the operation returns false,
// recording nothing (the caller records the thread's error if it wants it).
//
// Ownership and threads: an object is made for one computer, used for one Load on the calling
// thread, and freed.
#pragma once

#include "agent/AgentTypeLibrary.h"

#include <QString>
#include <cstdint>

namespace quorvex::remote {

struct TTypeLibInfo
{
    QString Guid;
    QString Name;
    QString Description;
    int HelpContext = 0;
    QString HelpFile;
    QString Lcid; // decimal: "1033"
    std::uint16_t MajorVersion = 0;
    std::uint16_t MinorVersion = 0;
    QString Version; // "2.30"
};

// The kinds of type info a library holds.
enum class TypeKind {
    Interface = 3,
    Dispatch = 4,
    CoClass = 5
};

class TTypeLibRegistration
{
public:
    // An empty machine name is the computer that runs the program.
    explicit TTypeLibRegistration(const QString &machineName);
    virtual ~TTypeLibRegistration();
    TTypeLibRegistration(const TTypeLibRegistration &) = delete;
    TTypeLibRegistration &operator=(const TTypeLibRegistration &) = delete;

    // Raises EErrorMessageException "Type library not found" when the file is not there; false
    // when it holds no type library or the registration failed.
    bool Load(const QString &fileName, bool unregister);

    bool WriteKey(const QString &key, const QString &valueName, const QString &value);
    // The key and everything below it; a key that is not there counts as deleted.
    bool DeleteKey(const QString &key);
    // The folder the server program lies in on the computer, without a trailing backslash.
    QString ServerFolder();
    QString ServerPath();

    agent::TypeLibraryInfo TypeLib;
    QString MachineName;
    TTypeLibInfo Info;
    QString AppID;
    QString FileName;
    std::uint8_t ThreadingModel = 0;

protected:
    virtual void RegisterCoClass(const QString &typeName, const QString &classId, bool Register);
    virtual void RegisterInterface(const QString &typeName, const QString &interfaceId, bool Register);
    virtual bool RegisterLibrary(bool Register);
    virtual bool RegisterServerKeys(const QString &classId, const QString &classKey, bool Register) = 0;
    virtual bool RegisterInterfaceKeys(const QString &interfaceId, const QString &interfaceKey,
                                       bool Register) = 0;

    // The file name part of FileName.
    QString FileNamePart() const;
};

class TCOMObjectRegistration : public TTypeLibRegistration
{
public:
    explicit TCOMObjectRegistration(const QString &machineName);
};

class TCOMServerRegistration : public TCOMObjectRegistration
{
public:
    using TCOMObjectRegistration::TCOMObjectRegistration;

protected:
    bool RegisterLibrary(bool Register) override;
    bool RegisterServerKeys(const QString &classId, const QString &classKey, bool Register) override;
    bool RegisterInterfaceKeys(const QString &interfaceId, const QString &interfaceKey,
                               bool Register) override;
};

class TCOMServiceRegistration : public TCOMServerRegistration
{
public:
    TCOMServiceRegistration(const QString &machineName, const QString &serviceName);

    QString ServiceName;

protected:
    bool RegisterServerKeys(const QString &classId, const QString &classKey, bool Register) override;
};

// Expands folder placeholders ("%SYSTEM%": the computer's SystemRoot followed by "\System32")
// against a computer's registry. False with the failure recorded (1203 unknown placeholder or
// empty value, 1016 the registry cannot be read); the text is then left as it was.
bool ExpandShellFolder(const QString &machineName, QString &path);

} // namespace quorvex::remote
