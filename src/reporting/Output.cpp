/*
 * Implements the buffered sink: the buffer starts at two blocks, writeOut hands what is stored to
 * the C stream or the device and rewinds the cursor, grow enlarges the buffer while keeping the
 * cursor's offset, and fail keeps only the first error.
 */
#include "reporting/Output.h"

#include <QIODevice>

#include <cerrno>

namespace quorvex::reporting {

Output::Output(std::FILE *stream)
    : m_stream(stream)
    , m_buf(kBlock * 2)
{
    m_p = m_buf.data();
}

Output::Output(QIODevice *device)
    : m_device(device)
    , m_buf(kBlock * 2)
{
    m_p = m_buf.data();
}

Output::~Output()
{
    writeOut();
}

void Output::flush()
{
    writeOut();
    if (m_error)
        return;
    if (m_stream && std::fflush(m_stream) != 0)
        fail(errno, QString::fromLocal8Bit(std::strerror(errno)));
}

void Output::fail(int error, const QString &text)
{
    if (m_error)
        return;
    // An error code of 0 is stored as EIO, so error() is nonzero once anything failed.
    m_error = error ? error : EIO;
    m_errorString = text;
}

void Output::writeOut()
{
    const size_t used = size_t(m_p - m_buf.data());
    // The cursor is rewound even after a failure, so later writes reuse the buffer and are
    // dropped.
    m_p = m_buf.data();
    if (!used || m_error)
        return;
    if (m_stream) {
        if (std::fwrite(m_buf.data(), 1, used, m_stream) != used)
            fail(errno, QString::fromLocal8Bit(std::strerror(errno)));
    } else if (m_device && m_device->write(m_buf.data(), qint64(used)) != qint64(used)) {
        fail(EIO, m_device->errorString());
    }
}

void Output::grow(size_t size)
{
    const size_t used = size_t(m_p - m_buf.data());
    m_buf.resize(size);
    // resize may move the storage, so the cursor is rebuilt from its offset.
    m_p = m_buf.data() + used;
}

void Output::putNumber(qint64 value)
{
    // Negating in unsigned arithmetic covers the lowest qint64: -9223372036854775808 becomes
    // 9223372036854775808 without overflow, 19 digits within the 24-byte array.
    quint64 v = value < 0 ? quint64(0) - quint64(value) : quint64(value);
    char digits[24];
    int n = 0;
    do {
        digits[n++] = char('0' + v % 10);
        v /= 10;
    } while (v);
    if (value < 0)
        *m_p++ = '-';
    while (n)
        *m_p++ = digits[--n];
}

void Output::putHex(QByteArrayView bytes)
{
    static const char digits[] = "0123456789abcdef";
    for (const char c : bytes) {
        *m_p++ = digits[uchar(c) >> 4];
        *m_p++ = digits[uchar(c) & 0xF];
    }
}

} // namespace quorvex::reporting
