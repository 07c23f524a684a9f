// A business object interface (BOI) of a backend: a named operation of the backend, created from
// a BIS instance for a loaded host configuration, that takes named parameters and answers with
// XML text of RECORD elements holding FIELD elements named by a NAME attribute:
//
//   <RESULT><RECORD><FIELD NAME="ErrorNumber">0</FIELD></RECORD></RESULT>
//
// The object is whatever plays the backend, registered under kBusinessObjectInterfaceProgId; a
// BIS instance creates it with BisInstance::CreateBOI (lib/host/selector.h), which opens it for
// the instance and the interface name. Failures (an unknown interface name, a backend that
// cannot be reached, a parameter the interface does not know) are raised as Failure.
#pragma once

#include <memory>
#include <string>

#include "lib/host/configuration.h"
#include "platform/registry.h"
#include "platform/variant.h"

namespace qel {

inline constexpr const char* kBusinessObjectInterfaceProgId = "Dravo.BusinessObjectInterface";

struct BisInstance;

class IBusinessObjectInterface : public Component {
public:
    // Binds the object to its BIS instance and its interface name ("Allocation BOI",
    // "OrderStatus BOI"); the configuration is the host configuration loaded by the caller.
    virtual void Open(const BisInstance& bis, const std::string& name,
                      std::shared_ptr<const LoadedConfiguration> configuration) = 0;
    // Sets (or replaces) one named parameter.
    virtual void SetParameter(const std::string& name, const Variant& value) = 0;
    // Runs the interface with the parameters set so far; the backend's answer as XML text.
    virtual std::string Execute() = 0;
};

}  // namespace qel
