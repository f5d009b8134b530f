#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "settings/RegistryStore.h"

namespace mt {

class TPBRegistry;
class TRegistry;

// The roots a settings component can keep its values under; the order fixes the ordinals 0 to 4.
enum TRegRootKey : std::uint8_t {
    bkHKEY_LOCAL_MACHINE,
    bkHKEY_CLASSES_ROOT,
    bkHKEY_CURRENT_USER,
    bkHKEY_USERS,
    bkHKEY_CURRENT_CONFIG,
};

using TNotifyEvent = std::function<void(TPBRegistry* Sender)>;
using TRegExceptionEvent =
    std::function<void(const std::string& ExceptionMessage, TPBRegistry* Sender)>;

// Keeps 32-bit integer settings in the registry. No registry failure leaves an operation: each
// one is handed to OnException as its message text, or dropped when OnException is not assigned.
// Only an exception thrown by the OnException handler itself can reach a caller (see
// TEasyRegistry). Every operation ends with no key open. For the GUI thread only.
class TPBRegistry {
  public:
    // onCreate stands for an OnCreate handler assigned before construction ends; a component
    // whose events are assigned afterwards, as the window's is, never sees OnCreate fire.
    explicit TPBRegistry(std::shared_ptr<RegistryStore> store, TNotifyEvent onCreate = nullptr);
    // Releases the registry object, then calls OnDestroy. An exception from OnDestroy is dropped:
    // nothing may leave a destructor.
    virtual ~TPBRegistry();
    TPBRegistry(const TPBRegistry&) = delete;
    TPBRegistry& operator=(const TPBRegistry&) = delete;

    TRegRootKey RegistryRootKey() const { return rootKey_; }
    // Chooses the root for the operations that follow.
    void SetRegistryRootKey(TRegRootKey value);

    // Events; an event that is not assigned is skipped.
    TNotifyEvent OnCreate;
    TNotifyEvent OnDestroy;
    TRegExceptionEvent OnException;

    // Hands message to OnException with this component as Sender, or drops it.
    void ReportRegistryError(const std::string& message);

    // Stores value as the REG_DWORD name under keyPath, creating the key with every missing
    // level first.
    void WriteKeyInteger(const std::string& keyPath, const std::string& name, std::int32_t value);
    // The REG_DWORD name under keyPath; never creates the key. When nothing is read (key or value
    // missing, wrong type, any failure) the result is valueToKeep, the caller's own current value.
    std::int32_t ReadKeyInteger(const std::string& keyPath, const std::string& name,
                                std::int32_t valueToKeep);

  private:
    std::unique_ptr<TRegistry> registry_;
    RegistryRoot root_ = RegistryRoot::LocalMachine;
    TRegRootKey rootKey_ = bkHKEY_LOCAL_MACHINE;
};

}  // namespace mt
