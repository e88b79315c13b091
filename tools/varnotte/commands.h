// The varnotte commands: a host of the module's nine exports and of the invoice inspection.
#ifndef VARNOTTE_TOOLS_COMMANDS_H
#define VARNOTTE_TOOLS_COMMANDS_H

#include "tool_errors.h"

#include <string>
#include <vector>

namespace varnotte {

// args: the command line without the program name. Returns the exit status (tool_errors.h).
int RunVarnotte(const std::vector<std::string>& args);

// Implemented by softdevice_commands.cpp: "softdevice init" and "softdevice status".
int RunSoftdeviceCommand(const std::vector<std::string>& args);

// Implemented by p11_commands.cpp: "p11 list", "p11 init" and "p11 import-cert".
int RunP11Command(const std::vector<std::string>& args);

// Implemented by log_command.cpp: "log", the operation log read back.
int RunLogCommand(const std::vector<std::string>& args);

// Shared by the command sources. Fail, FailCode and Warn are in tool_errors.h.
bool ReadFileBytes(const std::string& path, std::string* bytes, std::string* problem);

} // namespace varnotte

#endif // VARNOTTE_TOOLS_COMMANDS_H
