// filepack: packs up to fifteen files and directory trees into one package
// file with a trailing checksum, and unpacks such a package into a
// directory. Exits 1 when packing or unpacking failed.
#include <cstdio>
#include <string>
#include <vector>

#include "package.h"

namespace {

int usage(const char *prog)
{
    printf("Usage:\n    %s -p packname dir\n    %s -u packname dir\n    -p:pack\n    -u:unpack\n"
           "NOTE: max pack 16 files\n",
           prog, prog);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    setvbuf(stdout, nullptr, _IOLBF, 0);
    const char *prog = argc > 0 && argv[0] ? argv[0] : "filepack";
    if (argc < 3 || argc > 18)
        return usage(prog);
    const char *opt = argv[1];
    if (*opt == '-')
        ++opt;
    if (*opt == 'p' && argc >= 4) {
        std::vector<std::string> paths(argv + 3, argv + argc);
        return filepack::pack(argv[2], paths) ? 0 : 1;
    }
    if (*opt == 'u')
        return filepack::unpack(argv[2], argc >= 4 ? argv[3] : ".") ? 0 : 1;
    return usage(prog);
}
