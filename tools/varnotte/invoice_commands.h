// sign, verify, check and convert: the invoice commands.
#ifndef VARNOTTE_TOOLS_INVOICE_COMMANDS_H
#define VARNOTTE_TOOLS_INVOICE_COMMANDS_H

#include "cli_args.h"

namespace varnotte {

int RunSign(const ParsedArgs& args);
int RunVerify(const ParsedArgs& args);
int RunCheck(const ParsedArgs& args);
int RunConvert(const ParsedArgs& args);

} // namespace varnotte

#endif // VARNOTTE_TOOLS_INVOICE_COMMANDS_H
