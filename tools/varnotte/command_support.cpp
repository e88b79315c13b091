/*
 * Holds the steps that the commands share around a module call: reading data, the PIN and the
 * thread count before it, and turning its result code into an exit status after it. The readers
 * return false with a ToolProblem filled in, which the caller passes on to Fail. The log check
 * stands apart and only prints warnings or notes.
 */
#include "command_support.h"

#include "file_io.h"
#include "log_folder.h"

#include <cerrno>
#include <cstdlib>

namespace varnotte {

// The message is read up to its first zero byte. CallBuffers starts out zeroed, so a call that
// writes no message gives an empty one here.
int Result(int code, const CallBuffers& buffers) {
    if (code == 0) {
        return kExitOk;
    }
    return FailCode(code, std::string(buffers.errorMsg.data()));
}

namespace {

// Callers pass the bytes on through c_str(), where a zero byte would cut the data short and a
// different text would be signed or verified.
bool NoZeroByte(const std::string& bytes, const std::string& path, ToolProblem* problem) {
    if (bytes.find('\0') != std::string::npos) {
        *problem = {ToolError::kInput, ShownPath(path) + " holds a zero byte; the module takes "
                                                         "zero-terminated text"};
        return false;
    }
    return true;
}

} // namespace

bool ReadInput(const std::string& path, std::string* bytes, ToolProblem* problem) {
    std::string reason;
    if (!ReadFileBytes(path, bytes, &reason)) {
        *problem = {ToolError::kFile, reason};
        return false;
    }
    return NoZeroByte(*bytes, path, problem);
}

// Must run before ReadInput: once the data has been read from standard input, the PIN's line would
// be gone with it.
bool StdinNotTwice(const ParsedArgs& args, const std::string& path, ToolProblem* problem) {
    if (IsStandardStream(path) && args.Has("--pin-stdin")) {
        *problem = {ToolError::kUsage, "standard input cannot carry both the data (\"-\") and the "
                                       "PIN (--pin-stdin); use VARNOTTE_PIN or a file"};
        return false;
    }
    return true;
}

// Reads the invoice named by the single positional argument.
bool ReadPin(const ParsedArgs& args, CPinText* pin, ToolProblem* problem) {
    std::string reason;
    if (!CPinReader(stdin, args.Has("--pin-stdin")).Read({"PIN: ", "VARNOTTE_PIN"}, pin, &reason)) {
        *problem = {ToolError::kUsage, reason};
        return false;
    }
    return true;
}

bool ReadJobs(const ParsedArgs& args, unsigned* jobs, ToolProblem* problem) {
    *jobs = 1;
    if (!args.Has("--jobs")) {
        return true;
    }
    const std::string text = args.Value("--jobs");
    char* end = nullptr;
    errno = 0;
    unsigned long n = std::strtoul(text.c_str(), &end, 10);
    // strtoul stops at the first character that is no digit, so "8x" fails on *end, and it gives 0
    // for an empty text. It would also accept a minus sign and wrap the number, hence the test of
    // text[0]. errno, cleared above, tells an overflow.
    if (text.empty() || text[0] == '-' || *end != '\0' || errno != 0 || n < 1 || n > 1024) {
        *problem = {ToolError::kUsage, "--jobs needs a number of threads from 1 to 1024"};
        return false;
    }
    *jobs = static_cast<unsigned>(n);
    return true;
}

void WarnIfLogNotWritten() {
    static bool isChecked = false;
    if (isChecked) {
        return;
    }
    // Set before the check runs, so a later call returns at once whatever this one found.
    isChecked = true;
    std::string reason;
    bool isBesideProgram = true;
    const std::string folder = ProgramLogFolder(&isBesideProgram);
    if (!CanWriteLog(folder, TodayYmd(), &reason)) {
        Warn("the module could not write its log record: " + reason +
             (isBesideProgram
                  ? ". The log goes beside the program that loads the module (here " + folder +
                        "); make that folder writable, or run a copy of the program from a "
                        "folder you can write"
                  : std::string(". Set VARNOTTE_LOG_DIR to a folder you can write")));
        return;
    }
    if (!isBesideProgram) {
        Note("the log record went to " + folder +
             " (the program is installed in the system's "
             "folders; VARNOTTE_LOG_DIR chooses another)");
    }
    // Reached only when the folder can be written: held records are then a matter of another
    // program's lock, not of permissions.
    const int held = HeldLogRecords(folder);
    if (held > 0) {
        Warn(std::to_string(held) + " log record(s) wait in " + folder +
             "/.held for a file another program holds; the next record appends them, or "
             "`varnotte log flush` now");
    }
}

} // namespace varnotte
