// The application object a module carries, standing in for the framework's application class.
// Constructing it does nothing beyond storing its name, so a static instance costs nothing at
// load time and touches no device, file or folder.
#ifndef VARNOTTE_MODULE_APP_H
#define VARNOTTE_MODULE_APP_H

namespace varnotte::platform {

class CApplication {
  public:
    // appName null: the title is the module's file name without extension.
    constexpr explicit CApplication(const char* appName = nullptr) : appName_(appName) {}
    virtual ~CApplication();
    CApplication(const CApplication&) = delete;
    CApplication& operator=(const CApplication&) = delete;

    const char* AppName() const { return appName_; }

  private:
    const char* appName_;
};

} // namespace varnotte::platform

#endif // VARNOTTE_MODULE_APP_H
