// A shared library that says it was loaded: it writes a line to the file
// VEMRA_PLANTED_MARKER names as soon as any process maps it. Planted in a
// folder, it shows whether code from that folder ever runs.
#include <cstdio>
#include <cstdlib>

namespace {

__attribute__((constructor)) void sayLoaded() {
    const char* marker = std::getenv("VEMRA_PLANTED_MARKER");
    if (!marker)
        return;
    if (std::FILE* f = std::fopen(marker, "a")) {
        std::fputs("loaded\n", f);
        std::fclose(f);
    }
}

} // namespace
