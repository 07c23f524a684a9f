// The SQL scripts of schema/ (schema versions per database kind, sample data), compiled into
// the program by CMake so that a shop can be created without the source tree.
//
// Names are paths below schema/, e.g. "sqlite/001_initial.sql", "sample.sql"; the list is sorted
// by name, so the versions of one database kind come in order.
#pragma once

#include <string_view>
#include <vector>

namespace qel {

struct EmbeddedSql {
    std::string_view name;
    std::string_view text;
};

const std::vector<EmbeddedSql>& embeddedSqlFiles();

}  // namespace qel
