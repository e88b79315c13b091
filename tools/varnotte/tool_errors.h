// How the tool ends and reports: exit status 0 on success, 1 when the module or the device said
// no (a signature that does not verify included), 2 for usage, file and input errors, 3 when
// the device could not be used at all (a set-up error: no token, a damaged one, ...). Every
// error line is "varnotte: CODE: MESSAGE" on standard error, CODE being the result code or one
// of the words "usage", "file", "input"; a device's GBK message is shown converted for the
// terminal and followed by an English gloss where the code is known.
#ifndef VARNOTTE_TOOLS_TOOL_ERRORS_H
#define VARNOTTE_TOOLS_TOOL_ERRORS_H

#include <string>

namespace varnotte {

enum ExitStatus : int {
    kExitOk = 0,
    kExitRefused = 1, // the module or the device said no
    kExitUsage = 2,   // usage, file or input error: nothing reached the device
    kExitSetup = 3,   // the device could not be used: nothing was signed or judged
};

// What a result code says. A verdict judges a signature (it does not match, it is malformed,
// there is none); a set-up error says the device could not be used (no token, a damaged token,
// a lock not taken, no PKCS#11 module), which says nothing of the invoice; every other code is a
// refusal (a wrong PIN, a locked PIN, ...). Device codes are judged only when the message is our
// own device library's for that code: a vendor's library may give the number another meaning.
enum class CodeKind { kRefusal, kVerdict, kSetup };
CodeKind KindOfCode(int code, const std::string& gbkMessage);

// kExitSetup for a set-up error, else kExitRefused.
int ExitStatusOfCode(int code, const std::string& gbkMessage);

enum class ToolError {
    kUsage, // the command line is wrong
    kFile,  // a file could not be read or written
    kInput, // an input the tool refuses before the module sees it
};

const char* ToolErrorWord(ToolError kind); // "usage", "file", "input"

// Why a step of a command could not go on, before any module call.
struct ToolProblem {
    ToolError kind = ToolError::kUsage;
    std::string message;
};

// Messages and prefixes are UTF-8 (file names, English), converted here for the terminal.
// "varnotte: WORD: MESSAGE"; returns kExitUsage.
int Fail(ToolError kind, const std::string& message);
int Fail(const ToolProblem& problem);
// A usage error (the form of the commands that predate the words).
int Fail(const std::string& message);
// "varnotte: CODE: MESSAGE (gloss)"; returns ExitStatusOfCode. prefix (e.g. the file's name and
// ": ") goes before the message.
int FailCode(int code, const std::string& gbkMessage, const std::string& prefix = "");
// "varnotte: warning: MESSAGE"; the command goes on.
void Warn(const std::string& message);
// "varnotte: note: MESSAGE": something the user should know that is no problem.
void Note(const std::string& message);

// English gloss of a result code, "" when the code is not known. A device code is glossed only
// when its message is the software device's own for that code: another device library may
// give the same number another meaning.
std::string ResultGloss(int code, const std::string& gbkMessage);
// The message converted for the terminal, with " (gloss)" when there is one.
std::string ResultText(int code, const std::string& gbkMessage);

} // namespace varnotte

#endif // VARNOTTE_TOOLS_TOOL_ERRORS_H
