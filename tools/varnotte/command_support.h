// What the command sources share: the callers' buffers of a module call, reading inputs and
// PINs, and the number options.
#ifndef VARNOTTE_TOOLS_COMMAND_SUPPORT_H
#define VARNOTTE_TOOLS_COMMAND_SUPPORT_H

#include "cli_args.h"
#include "pin_input.h"
#include "tool_errors.h"
#include "varnotte.h"

#include <string>
#include <vector>

namespace varnotte {

// The capacities the exports expect of their callers' buffers.
struct CallBuffers {
    std::vector<char> errorMsg = std::vector<char>(VARNOTTE_ERROR_MSG_CAPACITY, 0);
    std::vector<char> output = std::vector<char>(VARNOTTE_SIGNATURE_CAPACITY, 0);
};

// 0 when code is 0, else the error line and kExitRefused.
int Result(int code, const CallBuffers& buffers);

// A file's bytes ("-": standard input), refused when they hold a zero byte (the module takes
// zero-terminated text).
bool ReadInput(const std::string& path, std::string* bytes, ToolProblem* problem);

// Standard input can carry the data or the PIN, not both.
bool StdinNotTwice(const ParsedArgs& args, const std::string& path, ToolProblem* problem);

// The device PIN, from where the options and the environment say (see pin_input.h).
bool ReadPin(const ParsedArgs& args, CPinText* pin, ToolProblem* problem);

// --jobs N: 1 when not given; a usage problem unless 1 to 1024.
bool ReadJobs(const ParsedArgs& args, unsigned* jobs, ToolProblem* problem);

// Warns once per process when the module could not write its log record (log_folder.h).
void WarnIfLogNotWritten();

} // namespace varnotte

#endif // VARNOTTE_TOOLS_COMMAND_SUPPORT_H
