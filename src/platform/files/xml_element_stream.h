// XmlElementStream: the elements at one path of a large XML document (for instance
// "BizTalk/Body/QelOrderConfirmation/SalesOrder"), read one at a time through a window that holds
// one element and one read chunk, each parsed on its own by the same parser and options as
// XmlDocument::loadXml.
//
// Rules:
// - The stream gives the elements that XmlDocument::selectNodes(path) gives on the whole
//   document, in the same order and as the same nodes (names, texts and markup alike), each with
//   its byte offset and length in the input and the 1-based line of its "<" (lines end at LF,
//   CR LF or a lone CR).
// - It follows UTF-8 (or ASCII) documents made of elements, attributes, text, comments, CDATA
//   sections and processing instructions. Anything else (another encoding, a DOCTYPE, a NUL byte,
//   markup it cannot follow) and any document the parser would refuse makes it stop: next()
//   returns false and wholeDocumentNeeded() tells the caller to load the document as a whole,
//   which then reports exactly what the parser reports. Elements given before that are void.
// - Everything but the elements at the path is kept as a short outline (whitespace runs shortened
//   to one character) that the parser checks at the end, so that the stream only ends normally on
//   a document the parser takes as a whole.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files/xml_document.h"

namespace qel {

class XmlElementStream {
public:
    // Fills `into` with up to `room` bytes of the document; 0 at its end.
    using ReadBytes = std::function<size_t(char* into, size_t room)>;

    XmlElementStream(ReadBytes read, std::string_view path, size_t chunkSize = size_t{1} << 16);
    XmlElementStream(const XmlElementStream&) = delete;
    XmlElementStream& operator=(const XmlElementStream&) = delete;

    // Moves to the next element at the path; false at the end of the document or when the stream
    // stopped (see wholeDocumentNeeded()).
    bool next();
    // The current element, parsed on its own; valid until next() is called again.
    XmlNode element() const { return element_.documentElement(); }
    uint64_t offset() const { return offset_; }
    size_t length() const { return markup_.size(); }
    size_t line() const { return line_; }
    // The element's bytes as they are in the input.
    const std::string& markup() const { return markup_; }
    // After next() returned false: true when the document must be read as a whole instead.
    bool wholeDocumentNeeded() const { return state_ == State::GaveUp; }

    // A reader over text that outlives the stream.
    static ReadBytes textReader(std::string_view text);

private:
    enum class State { Reading, Done, GaveUp };

    bool start();
    bool giveUp();
    bool finish();
    bool have(size_t index);
    void readChunk();
    void compact();
    void countLinesTo(size_t index);
    size_t find(char c, size_t from);
    size_t find(std::string_view sequence, size_t from);
    size_t skipSpace(size_t from);
    size_t nameEnd(size_t from);
    // The end (one past '>') of the markup that starts with '<' at `at`, or 0 when the stream
    // cannot follow it. `kind` tells what it was.
    enum class Markup { Open, Empty, Close, Skipped, Kept };
    size_t markupEnd(size_t at, Markup& kind);
    size_t elementEnd(size_t at, bool empty);
    void keepText(size_t from, size_t to);

    ReadBytes read_;
    std::vector<std::string> path_;
    size_t chunkSize_;
    State state_ = State::Reading;
    bool started_ = false;
    bool sawElement_ = false;

    std::string buffer_;
    size_t pos_ = 0;     // next unread byte of buffer_
    uint64_t base_ = 0;  // input offset of buffer_[0]
    bool atEnd_ = false;
    bool sawNul_ = false;

    size_t linesCountedTo_ = 0;  // index into buffer_
    size_t lineEnds_ = 0;
    bool afterCr_ = false;

    std::vector<std::string> open_;  // names of the open elements outside the ones given
    std::string outline_;

    XmlDocument element_;
    std::string markup_;
    uint64_t offset_ = 0;
    size_t line_ = 0;
};

}  // namespace qel
