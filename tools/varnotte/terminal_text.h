// Text conversion at the terminal's edge: the module's messages and invoice values are GBK,
// the terminal is UTF-8 on Linux (or the locale's charset) and the console code page on
// Windows. Only what is shown is converted; what is signed or verified never is.
#ifndef VARNOTTE_TOOLS_TERMINAL_TEXT_H
#define VARNOTTE_TOOLS_TERMINAL_TEXT_H

#include <cstddef>
#include <string>

namespace varnotte {

// GBK bytes for display. A byte sequence that is not GBK is shown as "?" per byte, so a
// damaged message still prints.
std::string GbkToTerminal(const std::string& gbk);

// GBK bytes as UTF-8 (for JSON output, whatever the terminal is). A byte sequence that is not
// GBK becomes U+FFFD per byte.
std::string GbkToUtf8(const std::string& gbk);

// UTF-8 text as GBK (Windows' code page 936), strictly: false when a character has no GBK form,
// *badOffset then being the byte offset of the first such character.
bool Utf8ToGbk(const std::string& utf8, std::string* gbk, std::size_t* badOffset);

// UTF-8 text (file names, findings) for display. Characters the terminal cannot show become "?".
std::string Utf8ToTerminal(const std::string& utf8);

// A command-line argument (the terminal's charset on Linux; UTF-8 on Windows, where the tool
// reads its command line as UTF-16) as UTF-8. Returns false when it is not valid in that
// charset.
bool TerminalToUtf8(const std::string& text, std::string* utf8);

// A command-line argument as the module takes its texts: unchanged on Linux (the shell's
// bytes), in the ANSI code page on Windows. Returns false when a character has no place in
// that code page (it would reach the device as "?").
bool ArgumentToModuleText(const std::string& argument, std::string* text);

} // namespace varnotte

#endif // VARNOTTE_TOOLS_TERMINAL_TEXT_H
