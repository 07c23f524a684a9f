// The one scratch folder of the tests: a fresh, empty folder under $TMPDIR (or /tmp), named
// qel-test-XXXXXX, removed with the object; and reading and writing a whole file.
#pragma once

#include <string>

namespace qel::test {

// A fresh folder that its caller removes (a test shop's home).
std::string makeScratchFolder();

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& content);

}  // namespace qel::test
