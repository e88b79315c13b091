// Where the tool takes PINs from: standard input with --pin-stdin (one PIN per line), else the
// environment (VARNOTTE_PIN, VARNOTTE_NEW_PIN), else a prompt without echo on the terminal.
// Never from the command line, so that a PIN stays out of shell histories and process lists.
#ifndef VARNOTTE_TOOLS_PIN_INPUT_H
#define VARNOTTE_TOOLS_PIN_INPUT_H

#include <cstddef>
#include <cstdio>
#include <string>

namespace varnotte {

// A PIN held in memory that is wiped when it goes.
class CPinText {
  public:
    CPinText() = default;
    ~CPinText();
    CPinText(const CPinText&) = delete;
    CPinText& operator=(const CPinText&) = delete;

    std::string& Text() { return text_; }
    const char* CStr() const { return text_.c_str(); }

  private:
    std::string text_;
};

struct PinRequest {
    const char* prompt;   // e.g. "PIN: "
    const char* envName;  // e.g. "VARNOTTE_PIN"
    bool confirm = false; // ask twice on a terminal (new PINs)
    // A length rule in bytes (0, 0: none), checked as soon as the PIN is given, before it is
    // asked again; ruleText says whose rule it is.
    std::size_t minBytes = 0;
    std::size_t maxBytes = 0;
    const char* ruleText = "";
};

class CPinReader {
  public:
    // in: where --pin-stdin reads; fromStdin: the option was given.
    CPinReader(std::FILE* in, bool fromStdin) : in_(in), fromStdin_(fromStdin) {}

    // Fills pin; on failure returns false with the reason in problem.
    bool Read(const PinRequest& request, CPinText* pin, std::string* problem);

  private:
    std::FILE* in_;
    bool fromStdin_;
};

// Reads one line without its line break; false at the end of input before any byte.
bool ReadLine(std::FILE* in, std::string* line);

} // namespace varnotte

#endif // VARNOTTE_TOOLS_PIN_INPUT_H
