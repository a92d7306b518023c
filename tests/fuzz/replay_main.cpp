// Replays a fuzz target's corpus without libFuzzer: each argument is a file or
// a directory of files, fed once to LLVMFuzzerTestOneInput.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "fuzz_target.h"

static int run_file(const std::filesystem::path &p)
{
    std::ifstream in(p, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "cannot read %s\n", p.c_str());
        return 1;
    }
    std::vector<uint8_t> buf((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // An empty vector's data() may be null; libFuzzer never passes null.
    uint8_t dummy = 0;
    LLVMFuzzerTestOneInput(buf.empty() ? &dummy : buf.data(), buf.size());
    return 0;
}

int main(int argc, char **argv)
{
    int files = 0, errors = 0;
    for (int i = 1; i < argc; ++i) {
        std::filesystem::path p(argv[i]);
        if (std::filesystem::is_directory(p)) {
            for (const auto &e : std::filesystem::directory_iterator(p)) {
                if (e.is_regular_file()) {
                    errors += run_file(e.path());
                    ++files;
                }
            }
        } else {
            errors += run_file(p);
            ++files;
        }
    }
    std::printf("replayed %d inputs\n", files);
    return (errors || files == 0) ? 1 : 0;
}
