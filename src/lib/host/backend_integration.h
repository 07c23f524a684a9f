// FennicBackendIntegration: the backend's integration objects for the "kx" backend kinds. Their
// operations are called by name, with the arguments in a list that the callee may change (the
// by-reference arguments, such as the error code, come back in the same places).
//
//   FennicBackendIntegration.Allocate:  InitializeAction(backendType, componentId, errorCode&)
//                                       Allocate(salesOrderNr, lineNr, errorCode&)
//                                       CloseAction()
//   FennicBackendIntegration.Order:     InitializeAction(backendType, componentId, errorCode&)
//                                       UpdateOrderStatus(salesOrderNr, lineNr, stepNumber,
//                                                         freight, success&, reasonCode&)
//                                       CloseAction()
//
// An operation the object does not have fails with 438; a wrong number of arguments with 450.
#pragma once

#include <string>
#include <vector>

#include "platform/registry.h"
#include "platform/variant.h"

namespace qel {

inline constexpr const char* kBackendAllocateProgId = "FennicBackendIntegration.Allocate";
inline constexpr const char* kBackendOrderProgId = "FennicBackendIntegration.Order";

namespace errnum {
inline constexpr int32_t NoSuchMethod = 438;    // "Object doesn't support this property or method"
inline constexpr int32_t WrongArguments = 450;  // "Wrong number of arguments or invalid property assignment"
}  // namespace errnum

class IBackendIntegration : public Component {
public:
    virtual Variant CallByName(const std::string& operation, std::vector<Variant>& arguments) = 0;
};

// Checks the argument count of a call by name; fails with 450 otherwise.
void requireArguments(const std::string& operation, const std::vector<Variant>& arguments, size_t count);
// Fails with 438 for an operation the object does not have.
[[noreturn]] void raiseNoSuchOperation(const std::string& operation);

}  // namespace qel
