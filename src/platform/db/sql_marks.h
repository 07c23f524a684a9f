// "?, ?, ?": the parameter marks of an IN list of n values, for statements built with a list of
// bound values.
#pragma once

#include <cstddef>
#include <string>

namespace qel {

inline std::string parameterMarks(size_t n) {
    std::string marks;
    for (size_t i = 0; i < n; ++i) marks += i == 0 ? "?" : ", ?";
    return marks;
}

}  // namespace qel
