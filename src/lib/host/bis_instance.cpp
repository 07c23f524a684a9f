/*
 * Defines BisInstance::CreateBOI and the two checks that backend integration objects use when they
 * are called by name: argument count and unknown operation.
 */
#include "lib/host/backend_integration.h"
#include "lib/host/selector.h"
#include "lib/sales.h"

namespace qel {

std::shared_ptr<IBusinessObjectInterface> BisInstance::CreateBOI(
    const std::string& name, std::shared_ptr<const LoadedConfiguration> configuration) const {
    std::shared_ptr<IBusinessObjectInterface> boi;
    // guardRaise logs a failure and raises it again, with info naming the interface and the BISID.
    // boi is assigned only after Open returns, so a failed Open never hands out an object.
    guardRaise(
        "Dravo.BisInstance.CreateBOI",
        [&] {
            auto created = Sls_GetComponent<IBusinessObjectInterface>(kBusinessObjectInterfaceProgId);
            created->Open(*this, name, std::move(configuration));
            boi = std::move(created);
        },
        [&]() -> Info { return "BOI: " + name + ", BISID: " + std::to_string(BISID); });
    return boi;
}

void requireArguments(const std::string& operation, const std::vector<Variant>& arguments, size_t count) {
    // Example: an operation that needs 3 arguments and receives 2 fails with 450 and "... takes 3,
    // not 2".
    if (arguments.size() != count) {
        raiseFailure(errnum::WrongArguments,
                     "Wrong number of arguments or invalid property assignment: " + operation + " takes " +
                         std::to_string(count) + ", not " + std::to_string(arguments.size()));
    }
}

void raiseNoSuchOperation(const std::string& operation) {
    // Raises 438 with the operation's name appended to the message.
    raiseFailure(errnum::NoSuchMethod, "Object doesn't support this property or method: " + operation);
}

}  // namespace qel
