// Exception: the general exception of the program, carrying a message text. Everything the
// program raises on purpose derives from it; windows and the command line show message().
//
// Thread safety: an exception object belongs to the thread that caught it.
#pragma once

#include <QByteArray>
#include <QString>
#include <exception>

namespace quorvex {

class Exception : public std::exception
{
public:
    explicit Exception(const QString &message)
        : m_message(message)
        , m_what(message.toUtf8())
    {}

    const QString &message() const noexcept { return m_message; }
    const char *what() const noexcept override { return m_what.constData(); }

private:
    QString m_message;
    QByteArray m_what;
};

} // namespace quorvex
