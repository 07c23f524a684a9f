// Recordset: an in-memory, disconnected set of rows with a cursor, as the shop's data access
// handed them around.
//
// Rules:
// - A new recordset stands on its first row; an empty one is at BOF and EOF at once.
// - Fields are looked up by name without regard to case; an unknown name fails with 3265
//   "the result set has no column <name>".
// - Reading a field at BOF or EOF fails with 3021 "no current row: ...".
// - clone() shares the rows (rows added through one are seen by the other) with a cursor of
//   its own at the first row.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/variant.h"

namespace qel {

class Recordset {
public:
    Recordset();
    explicit Recordset(std::vector<std::string> columns);

    const std::vector<std::string>& columns() const;
    bool hasField(std::string_view name) const;

    // Appends a row (values in column order; missing trailing values are Empty) and makes it
    // the current row. The database is not touched.
    void addRow(std::vector<Variant> values);

    bool bof() const;
    bool eof() const;
    bool isEmpty() const { return bof() && eof(); }
    void moveFirst();
    void moveNext();      // past the last row: EOF
    void movePrevious();  // before the first row: BOF
    void moveLast();
    size_t recordCount() const;

    const Variant& field(std::string_view name) const;
    void setField(std::string_view name, Variant value);
    const std::vector<Variant>& row() const;  // the current row

    Recordset clone() const;

private:
    struct Data {
        std::vector<std::string> columns;
        std::vector<std::vector<Variant>> rows;
    };
    size_t columnIndex(std::string_view name) const;
    void requireCurrent() const;

    std::shared_ptr<Data> data_;
    long position_ = 0;  // -1: BOF; rows.size(): EOF
};

}  // namespace qel
