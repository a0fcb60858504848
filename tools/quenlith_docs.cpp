// Writes the manual page or the bash completion of `quenlith`, both made
// from its option table: `quenlith_docs man|bash [FILE]` (standard output
// without FILE). The build target quenlith_docs_update writes them into
// tools/.
#include <cstdio>
#include <cstring>
#include <string>

#include "tools/cli_options.h"

int main(int argc, char** argv) {
    std::string text;
    if (argc >= 2 && std::strcmp(argv[1], "man") == 0) text = quenlith::host::ManPage();
    if (argc >= 2 && std::strcmp(argv[1], "bash") == 0) text = quenlith::host::BashCompletion();
    if (text.empty() || argc > 3) {
        std::fprintf(stderr, "usage: quenlith_docs man|bash [FILE]\n");
        return 2;
    }
    FILE* out = argc == 3 ? std::fopen(argv[2], "wb") : stdout;
    if (out == nullptr || std::fputs(text.c_str(), out) < 0 || (out != stdout && std::fclose(out) != 0)) {
        std::perror(argc == 3 ? argv[2] : "standard output");
        return 1;
    }
    return 0;
}
