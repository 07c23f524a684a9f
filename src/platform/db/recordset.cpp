/*
 * Keeps the column names and rows in one shared Data block and gives each object its own cursor,
 * where -1 means BOF and rows.size() means EOF. Copies and clones point at the same Data, so a row
 * or field changed through one is seen by all. Each field access finds the column by a case-blind
 * linear scan first, then checks that the cursor stands on a row.
 */
#include "platform/db/recordset.h"

#include "platform/failure.h"

namespace qel {
namespace {

[[noreturn]] void raiseNoCurrentRecord() {
    raiseFailure(errnum::NoCurrentRecord,
                 "no current row: the result set is before its first or after its last row");
}

// Column names are compared without regard to (ASCII) letter case, without building
// lower-case copies: every field read goes through this.
char lowerAscii(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool sameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        // Bytes that already match skip the folding, and only A-Z fold, so non-ASCII bytes must
        // match exactly.
        if (a[i] != b[i] && lowerAscii(a[i]) != lowerAscii(b[i])) return false;
    }
    return true;
}

}  // namespace

Recordset::Recordset() : Recordset(std::vector<std::string>{}) {}

Recordset::Recordset(std::vector<std::string> columns) : data_(std::make_shared<Data>()) {
    data_->columns = std::move(columns);
}

const std::vector<std::string>& Recordset::columns() const {
    return data_->columns;
}

bool Recordset::hasField(std::string_view name) const {
    for (const auto& column : data_->columns)
        if (sameName(column, name)) return true;
    return false;
}

void Recordset::addRow(std::vector<Variant> values) {
    if (values.size() > data_->columns.size())
        raiseFailure(errnum::InvalidCall, "the row has more values than the result set has columns");
    // Pads a short row with default Variants so every row holds one value per column and field()
    // can index without a bounds check; {"C"} on two columns becomes {"C", Empty}.
    values.resize(data_->columns.size());
    data_->rows.push_back(std::move(values));
    // The new row becomes current, so a caller that fills a set must call moveFirst() before
    // walking it.
    position_ = static_cast<long>(data_->rows.size()) - 1;
}

bool Recordset::bof() const {
    // An empty set answers true whatever position_ holds, which is why moveFirst() and moveLast()
    // may set 0 on it.
    return data_->rows.empty() || position_ < 0;
}

bool Recordset::eof() const {
    return data_->rows.empty() || position_ >= static_cast<long>(data_->rows.size());
}

void Recordset::moveFirst() {
    position_ = 0;
}

void Recordset::moveNext() {
    if (eof()) raiseNoCurrentRecord();
    // From the last row this lands on rows.size(), which is EOF; from BOF (-1) it lands on the
    // first row.
    ++position_;
}

void Recordset::movePrevious() {
    if (bof()) raiseNoCurrentRecord();
    --position_;
}

void Recordset::moveLast() {
    // An empty set stays at BOF and EOF.
    position_ = data_->rows.empty() ? 0 : static_cast<long>(data_->rows.size()) - 1;
}

size_t Recordset::recordCount() const {
    return data_->rows.size();
}

const Variant& Recordset::field(std::string_view name) const {
    // The name is resolved before the cursor is checked, so an unknown column raises ItemNotFound
    // even at EOF.
    size_t index = columnIndex(name);
    requireCurrent();
    return data_->rows[static_cast<size_t>(position_)][index];
}

void Recordset::setField(std::string_view name, Variant value) {
    size_t index = columnIndex(name);
    requireCurrent();
    data_->rows[static_cast<size_t>(position_)][index] = std::move(value);
}

const std::vector<Variant>& Recordset::row() const {
    requireCurrent();
    return data_->rows[static_cast<size_t>(position_)];
}

Recordset Recordset::clone() const {
    // The copy shares data_ with this set, and only its cursor is its own.
    Recordset copy(*this);
    copy.position_ = 0;
    return copy;
}

size_t Recordset::columnIndex(std::string_view name) const {
    for (size_t i = 0; i < data_->columns.size(); ++i)
        if (sameName(data_->columns[i], name)) return i;
    raiseFailure(errnum::ItemNotFound, "the result set has no column " + std::string(name));
}

void Recordset::requireCurrent() const {
    if (bof() || eof()) raiseNoCurrentRecord();
}

}  // namespace qel
