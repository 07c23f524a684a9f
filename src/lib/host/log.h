// Korvex.Log: the host log. One entry per call; severity 0 error, 1 warning, 2 information.
#pragma once

#include <cstdint>
#include <string>

#include "platform/registry.h"
#include "platform/variant.h"

namespace qel {

inline constexpr const char* kLogProgId = "Korvex.Log";

class ILog : public Component {
public:
    virtual Variant WriteEntry(const std::string& source, const std::string& text, int16_t severity) = 0;
};

}  // namespace qel
