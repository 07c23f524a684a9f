// StrCat.Catter: the string builder. Created directly, not by ProgID.
#pragma once

#include <string>
#include <string_view>

namespace qel {

class Catter {
public:
    void Append(std::string_view piece) { text_.append(piece); }
    const std::string& Read() const { return text_; }

private:
    std::string text_;
};

}  // namespace qel
