/*
 * Defines the virtual destructor, which frees nothing: the name pointer is not owned.
 */
#include "platform/module_app.h"

namespace varnotte::platform {

CApplication::~CApplication() = default;

} // namespace varnotte::platform
