// What the broker's units ask of the shop alike: sales parameters, the shop's connection string
// (read once per object) and items of a collection the shop's components answer with.
#pragma once

#include <string>

#include "platform/dictionary.h"
#include "platform/variant.h"

namespace qel {

class RequisitionShop {
public:
    // The sales parameter's value; raises when the parameter component fails.
    Variant getParameter(const std::string& name);
    // The shop's connection string, asked once and kept.
    std::string ConnectionString();
    // The item under `key`, or null when the collection has none.
    static Variant GetCollectionItem(const Dictionary& collection, const std::string& key);

private:
    std::string connectionString_;
};

}  // namespace qel
