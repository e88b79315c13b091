// The module's application object: the framework's application class with nothing added.
#ifndef VARNOTTE_API_MODULE_APP_H
#define VARNOTTE_API_MODULE_APP_H

#include "platform/module_app.h"

namespace varnotte {

class CModuleApp : public platform::CApplication {
  public:
    constexpr CModuleApp() = default;
    ~CModuleApp() override;
};

// The one instance of the process, constant-initialised: loading the module runs no code of it.
extern CModuleApp theApp;

} // namespace varnotte

#endif // VARNOTTE_API_MODULE_APP_H
