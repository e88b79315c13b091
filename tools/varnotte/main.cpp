// varnotte: the command-line host of the Varnotte module.
#include "commands.h"

#ifdef _WIN32
#include <windows.h>

// The command line as UTF-16, held as UTF-8 inside the tool: the ANSI code page would turn
// every character outside it into "?" before the tool saw it. Each use converts on from there
// (file names back to UTF-16, the module's texts to the ANSI code page).
int wmain(int argc, wchar_t** argv) {
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) {
        int wideLength = static_cast<int>(wcslen(argv[i]));
        int n = WideCharToMultiByte(CP_UTF8, 0, argv[i], wideLength, nullptr, 0, nullptr, nullptr);
        std::string arg(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
        if (n > 0) {
            WideCharToMultiByte(CP_UTF8, 0, argv[i], wideLength, &arg[0], n, nullptr, nullptr);
        }
        args.push_back(arg);
    }
    return varnotte::RunVarnotte(args);
}
#else
int main(int argc, char** argv) {
    return varnotte::RunVarnotte(std::vector<std::string>(argv + 1, argv + argc));
}
#endif
