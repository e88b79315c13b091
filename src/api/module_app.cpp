/*
 * Defines the module's single application object and its out-of-line destructor.
 */
#include "api/module_app.h"

namespace varnotte {

CModuleApp::~CModuleApp() = default;

CModuleApp theApp;

} // namespace varnotte
