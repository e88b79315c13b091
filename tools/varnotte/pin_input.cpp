/*
 * Obtains a PIN from one of three sources and keeps its buffer wiped after use. CPinReader::Read
 * tries them in a fixed order, standard input when asked for, then the environment, then the
 * terminal, and the first that applies decides the result. The piped and the typed PIN both pass
 * through ReadLine, and whichever source gave it, the PIN must meet the request's length rule.
 * Failures come back as false with a text in problem; nothing is reported from here.
 */
#include "pin_input.h"

#include <cstdlib>
#include <cstring>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <termios.h>
#include <unistd.h>
#endif

namespace varnotte {

namespace {

// Writing through a volatile pointer keeps the compiler from dropping stores to memory that is
// about to be freed; clear() alone would leave the characters there.
void Wipe(std::string& text) {
    volatile char* p = text.empty() ? nullptr : &text[0];
    for (std::size_t i = 0; i < text.size(); ++i) {
        p[i] = 0;
    }
    text.clear();
}

bool StdinIsTerminal() {
#ifdef _WIN32
    return _isatty(_fileno(stdin)) != 0;
#else
    return isatty(STDIN_FILENO) != 0;
#endif
}

// Standard error keeps the prompt out of redirected output, and the flush shows it before the read
// blocks.
void ShowPrompt(const char* prompt) {
    std::fputs(prompt, stderr);
    std::fflush(stderr);
}

// Prompts on standard error and reads a line from the terminal with echo off. The prompt comes
// only once echo is off: turning it off discards what was typed before, so a PIN typed in answer
// to a prompt shown earlier could be lost and the read would wait for ever.
bool PromptWithoutEcho(const char* prompt, std::string* line) {
#ifdef _WIN32
    HANDLE console = GetStdHandle(STD_INPUT_HANDLE);
    DWORD mode = 0;
    bool restore = GetConsoleMode(console, &mode) != 0;
    if (restore) {
        SetConsoleMode(console, mode & ~static_cast<DWORD>(ENABLE_ECHO_INPUT));
    }
    ShowPrompt(prompt);
    bool ok = ReadLine(stdin, line);
    if (restore) {
        SetConsoleMode(console, mode);
    }
#else
    termios old{};
    bool restore = tcgetattr(STDIN_FILENO, &old) == 0;
    if (restore) {
        termios quiet = old;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        // ECHONL still echoes the Enter key, so the next output starts on a new line.
        quiet.c_lflag |= ECHONL;
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    }
    ShowPrompt(prompt);
    bool ok = ReadLine(stdin, line);
    if (restore) {
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &old);
    }
#endif
    return ok;
}

} // namespace

CPinText::~CPinText() { Wipe(text_); }

// An empty line gives true with empty text, while the end of input gives false. A last line
// without a line break still counts, and "1234" CR LF gives "1234".
bool ReadLine(std::FILE* in, std::string* line) {
    line->clear();
    int c = 0;
    bool any = false;
    while ((c = std::fgetc(in)) != EOF) {
        any = true;
        if (c == '\n') {
            break;
        }
        line->push_back(static_cast<char>(c));
    }
    if (!line->empty() && line->back() == '\r') {
        line->pop_back();
    }
    return any;
}

bool CPinReader::Read(const PinRequest& request, CPinText* pin, std::string* problem) {
    // A maxBytes of 0 switches the rule off. The count is in bytes, so a character of several
    // bytes counts more than once.
    auto fitsRule = [&] {
        std::size_t n = pin->Text().size();
        if (request.maxBytes == 0 || (n >= request.minBytes && n <= request.maxBytes)) {
            return true;
        }
        *problem = "the new PIN has " + std::to_string(n) + " bytes; " + request.ruleText +
                   " takes " + std::to_string(request.minBytes) + " to " +
                   std::to_string(request.maxBytes) + " (nothing was changed, no try was spent)";
        return false;
    };
    if (fromStdin_) {
        if (!ReadLine(in_, &pin->Text())) {
            *problem = std::string("no line for \"") + request.prompt +
                       "\" on standard input (--pin-stdin)";
            return false;
        }
        return fitsRule();
    }
    // A variable that is set but empty still counts as the answer; the terminal is not asked then.
    if (const char* env = std::getenv(request.envName)) {
        pin->Text() = env;
        return fitsRule();
    }
    if (!StdinIsTerminal()) {
        *problem = std::string("no PIN: standard input is not a terminal; use --pin-stdin or ") +
                   request.envName;
        return false;
    }
    if (!PromptWithoutEcho(request.prompt, &pin->Text())) {
        *problem = "no PIN entered";
        return false;
    }
    if (!fitsRule()) {
        return false;
    }
    // Only the terminal path asks twice, since a typing slip cannot be seen there.
    if (request.confirm) {
        CPinText again;
        if (!PromptWithoutEcho("Repeat: ", &again.Text()) || again.Text() != pin->Text()) {
            *problem = "the two entries differ";
            return false;
        }
    }
    return true;
}

} // namespace varnotte
