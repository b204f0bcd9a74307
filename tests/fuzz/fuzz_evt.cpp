// Placeholder; filled in by its component.
#include "FuzzSeeds.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    // With QUORVEX_FUZZ_SEEDS=DIR, write valid inputs into DIR and exit.
    return quorvex::fuzz::writeSeedsIfAsked([](const QString &) {});
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *, std::size_t)
{
    return 0;
}
