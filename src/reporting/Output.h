// The byte output of the row writers: a buffer that is handed to its destination (a C stream
// such as stdout, or a QIODevice such as a QFile) in large blocks, so that an export of
// millions of rows needs no more memory than a block or two.
//
// Writers first make room for the worst case of what they are about to write (reserve()), then
// store bytes without further checks. The first failure of the destination (a full disk, a
// closed pipe) is kept; later writes are dropped and the caller reports it at the end.
//
// Ownership: the caller owns the destination, which must outlive the Output. Thread safety:
// one thread at a time.
#pragma once

#include <QByteArrayView>
#include <QString>

#include <cstdio>
#include <cstring>
#include <vector>

class QIODevice;

namespace quorvex::reporting {

class Output
{
public:
    explicit Output(std::FILE *stream);
    explicit Output(QIODevice *device);
    // Hands on what is left (without flushing the destination: call flush() to know it arrived).
    ~Output();
    Output(const Output &) = delete;
    Output &operator=(const Output &) = delete;

    // Hands the buffer on and flushes the destination.
    void flush();

    // The first failure to hand bytes on: an errno value (EIO for a device), or 0.
    int error() const { return m_error; }
    QString errorString() const { return m_errorString; }

    // Room for n more bytes; hands a full block on first.
    void reserve(size_t n)
    {
        if (size_t(m_p - m_buf.data()) >= kBlock)
            writeOut();
        const size_t used = size_t(m_p - m_buf.data());
        if (used + n > m_buf.size())
            grow(used + n + kBlock);
    }

    // Raw stores into reserved room.
    void put(char c) { *m_p++ = c; }
    void put(QByteArrayView bytes)
    {
        if (!bytes.isEmpty())
            std::memcpy(m_p, bytes.data(), size_t(bytes.size()));
        m_p += bytes.size();
    }
    void putNumber(qint64 value);
    void putHex(QByteArrayView bytes); // two lower-case digits per byte
    // Where the next byte goes, for encoders that store many bytes; advance() after them.
    char *cursor() { return m_p; }
    void advance(char *to) { m_p = to; }

    // reserve() and put() in one step, for the odd label or separator.
    void write(QByteArrayView bytes)
    {
        reserve(size_t(bytes.size()));
        put(bytes);
    }

private:
    void writeOut();
    void grow(size_t size);
    void fail(int error, const QString &text);

    static constexpr size_t kBlock = 1 << 18;
    std::FILE *m_stream = nullptr;
    QIODevice *m_device = nullptr;
    std::vector<char> m_buf;
    char *m_p = nullptr;
    int m_error = 0;
    QString m_errorString;
};

} // namespace quorvex::reporting
