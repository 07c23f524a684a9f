/*
 * Makes a uniquely named empty folder with mkdtemp, removes it again when a TempDir is destroyed,
 * and reads or writes a whole file as raw bytes. A folder or file that cannot be made or opened
 * throws std::runtime_error.
 */
#include "tests/support/scratch_folder.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace qel::test {
namespace fs = std::filesystem;

std::string makeScratchFolder() {
    const char* base = std::getenv("TMPDIR");
    // An unset or empty TMPDIR falls back to /tmp. mkdtemp fills in the six trailing X characters
    // in place, so the returned string is the created path.
    std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/qel-test-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed for " + pattern);
    return pattern;
}

TempDir::TempDir() : path_(makeScratchFolder()) {}

TempDir::~TempDir() {
    std::error_code ignored;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    fs::remove_all(path_, ignored);
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

void writeFile(const std::string& path, const std::string& content) {
    const fs::path parent = fs::path(path).parent_path();
    // A bare file name has an empty parent, and create_directories is skipped for it.
    if (!parent.empty()) fs::create_directories(parent);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) throw std::runtime_error("cannot write " + path);
    out << content;
}

}  // namespace qel::test
