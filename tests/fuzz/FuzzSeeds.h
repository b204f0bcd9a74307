// Seeds for the fuzzers: when QUORVEX_FUZZ_SEEDS names a folder, a fuzzer writes a few valid
// inputs of its format there (made with our own writers) and exits, so that the fuzzing run
// starts from real files instead of noise.
#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <cstdlib>
#include <functional>

namespace quorvex::fuzz {

inline void writeSeed(const QString &dir, const QString &name, const QByteArray &bytes)
{
    QFile f(QDir(dir).filePath(name));
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        f.write(bytes);
}

inline int writeSeedsIfAsked(const std::function<void(const QString &dir)> &write)
{
    const char *dir = std::getenv("QUORVEX_FUZZ_SEEDS");
    if (!dir || !*dir)
        return 0;
    QDir().mkpath(QString::fromLocal8Bit(dir));
    write(QString::fromLocal8Bit(dir));
    std::exit(0);
}

} // namespace quorvex::fuzz
