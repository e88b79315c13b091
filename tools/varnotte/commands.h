// The varnotte commands: a host of the module's nine exports and of the invoice inspection.
#ifndef VARNOTTE_TOOLS_COMMANDS_H
#define VARNOTTE_TOOLS_COMMANDS_H

#include <string>
#include <vector>

namespace varnotte {

// args: the command line without the program name. Returns the exit status: 0 when the
// result is 0, else 1 (with "varnotte: CODE: MESSAGE" or "varnotte: MESSAGE" on stderr).
int RunVarnotte(const std::vector<std::string>& args);

// Implemented by softdevice_commands.cpp: "softdevice init" and "softdevice status".
int RunSoftdeviceCommand(const std::vector<std::string>& args);

// Implemented by p11_commands.cpp: "p11 list", "p11 init" and "p11 import-cert".
int RunP11Command(const std::vector<std::string>& args);

// Shared by the command sources.
int Fail(const std::string& message);                  // "varnotte: MESSAGE", returns 1
int FailCode(int code, const std::string& gbkMessage); // "varnotte: CODE: MESSAGE", returns 1
bool ReadFileBytes(const std::string& path, std::string* bytes, std::string* problem);

} // namespace varnotte

#endif // VARNOTTE_TOOLS_COMMANDS_H
