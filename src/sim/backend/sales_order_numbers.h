// The backend's sales order numbers: "S" and eight digits (nine characters, the width of the
// shop's SALESORDERNR), counting up. With a counter file the count survives restarts of the
// simulator, so two runs never hand out the same number.
#pragma once

#include <cstdint>
#include <string>

namespace qel::sim {

class SalesOrderNumbers {
public:
    // counterFile empty: counts in memory only, from `first`.
    explicit SalesOrderNumbers(std::string counterFile = {}, int64_t first = 1);

    std::string next();

private:
    std::string counterFile_;
    int64_t next_;
};

}  // namespace qel::sim
