#pragma once

// --help and --version, alike in every command: answered before anything
// else starts (no database, no display needed).
#include <cstdio>
#include <cstring>

#ifndef PAINEL_VERSION
#error "PAINEL_VERSION comes from the project's version (tools/CMakeLists.txt)"
#endif

// True when the one argument was --help or --version and has been answered
// on standard output.
inline bool answeredHelpOrVersion(int argc, char** argv, const char* name, const char* help) {
    if (argc != 2)
        return false;
    if (std::strcmp(argv[1], "--version") == 0) {
        std::printf("%s (painel-integracao) %s\n", name, PAINEL_VERSION);
        return true;
    }
    if (std::strcmp(argv[1], "--help") == 0) {
        std::fputs(help, stdout);
        return true;
    }
    return false;
}
