// Requisition documents as buying organisations send them, built from plain values: for the
// buyer simulator, the tests and the benchmark.
#pragma once

#include <string>
#include <vector>

namespace qel {

struct RequisitionAddress {
    bool present = true;  // false: the element is left out altogether
    std::string name1;    // "" with no other field: an empty element (the default address)
    std::string street1;
    std::string city1;
    std::string countryCode;
};

struct RequisitionEntry {
    std::string id = "REQ-1";
    std::string commonName = "Carol Wright";
    std::string shopperId = "cwright";
    std::string businessPartnerId = "3";
    std::string partNumber = "WID-100";
    RequisitionAddress billTo;
    RequisitionAddress deliverTo;
    RequisitionAddress shipFrom;
    bool pricing = true;
    std::string currency = "EUR";
    std::string unitCost = "12.5";
    std::string discountAmount = "0";
    std::string quantity = "5";
    std::string dateRequired = "04/10/2024";
    std::string unit = "PCE";
    std::string acknowledgementUrl = "http://127.0.0.1:18080/cobalt/acknowledge";
};

// A BizTalk 0.81 document with one RequisitionList holding the entries in order. Texts are
// escaped for XML.
std::string requisitionDocument(const std::vector<RequisitionEntry>& entries);

}  // namespace qel
