/*
 * Reads the elements at one path of a large XML document through a growing and compacted buffer,
 * without loading the whole document. next() checks the encoding once through start(), then walks
 * the markup: text and tags off the path go into outline_, open_ tracks which elements enclose the
 * current position, and a start tag that completes the path is read to its end with elementEnd()
 * and parsed alone into element_. Positions are indices into buffer_; have() reads chunks until an
 * index exists, and compact() drops consumed bytes while base_ and the line count keep absolute
 * offsets and lines. At the end of the input, finish() parses the outline. Any case the scanner
 * cannot follow goes through giveUp(), which marks the stream so the caller loads the whole
 * document instead.
 */
#include "platform/files/xml_element_stream.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace qel {

namespace {

// The four XML whitespace bytes.
bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Characters the parser takes in names: letters, '_', ':' and any byte of a multi-byte character
// start a name; digits, '-' and '.' may follow.
bool startsName(char c) {
    const auto u = static_cast<unsigned char>(c);
    return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || u == '_' || u == ':' || u >= 0x80;
}

bool inName(char c) {
    return startsName(c) || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

// ASCII letter case is ignored, so an encoding named "UTF-8" matches "utf-8".
bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

}  // namespace

// chunkSize is clamped to at least 1 so each readChunk() asks for bytes. The path is split at
// every '/'. With "A/B": from=0 gives "A" and from=2, then find gives npos, clamped to 2... to 3,
// which gives "B" and from=4, and the loop stops. The `<=` keeps a last segment after a final
// slash, so "A/" gives {"A", ""}.
XmlElementStream::XmlElementStream(ReadBytes read, std::string_view path, size_t chunkSize)
    : read_(std::move(read)), chunkSize_(std::max<size_t>(chunkSize, 1)) {
    size_t from = 0;
    while (from <= path.size()) {
        const size_t slash = std::min(path.find('/', from), path.size());
        path_.emplace_back(path.substr(from, slash - from));
        from = slash + 1;
    }
}

// The position is held in a shared counter so copies of the returned function advance together.
// Only a view of the text is captured.
XmlElementStream::ReadBytes XmlElementStream::textReader(std::string_view text) {
    auto at = std::make_shared<size_t>(0);
    return [text, at](char* into, size_t room) {
        // n becomes 0 once the whole text is handed out, which is the end signal.
        const size_t n = std::min(room, text.size() - *at);
        std::memcpy(into, text.data() + *at, n);
        *at += n;
        return n;
    };
}

// Frees the buffers' memory and returns false so callers can write `return giveUp();`. The GaveUp
// state makes every later next() return false and wholeDocumentNeeded() return true.
bool XmlElementStream::giveUp() {
    state_ = State::GaveUp;
    buffer_.clear();
    buffer_.shrink_to_fit();
    outline_.clear();
    outline_.shrink_to_fit();
    markup_.clear();
    return false;
}

// Grows the buffer by one chunk, then trims it to what was read. A read of 0 bytes marks the end
// of the input. Only the new bytes are scanned for a NUL.
void XmlElementStream::readChunk() {
    const size_t old = buffer_.size();
    buffer_.resize(old + chunkSize_);
    const size_t got = read_(buffer_.data() + old, chunkSize_);
    buffer_.resize(old + got);
    if (got == 0) atEnd_ = true;
    if (std::memchr(buffer_.data() + old, 0, got) != nullptr) sawNul_ = true;
}

// True once buffer_[index] exists. Chunks are read until then, and the result is false only when
// the input ends first.
bool XmlElementStream::have(size_t index) {
    while (index >= buffer_.size()) {
        if (atEnd_) return false;
        readChunk();
    }
    return true;
}

// Resumable: it counts from linesCountedTo_, and afterCr_ carries across calls, so "\r" at the end
// of one chunk and "\n" at the start of the next still count once. "\r\n" is one line end and
// "\n\r" is two.
void XmlElementStream::countLinesTo(size_t index) {
    for (; linesCountedTo_ < index; ++linesCountedTo_) {
        const char c = buffer_[linesCountedTo_];
        if (c == '\r') {
            ++lineEnds_;
            afterCr_ = true;
        } else {
            if (c == '\n' && !afterCr_) ++lineEnds_;
            afterCr_ = false;
        }
    }
}

void XmlElementStream::compact() {
    // Erasing pays only once a chunk's worth has been consumed, or when everything has been
    // consumed. With a chunk of 4096 and pos_ 5000, 5000 bytes go and base_ grows by 5000.
    if (pos_ < chunkSize_ && pos_ < buffer_.size()) return;
    // Lines must be counted before the bytes they sit in are erased. This also makes
    // linesCountedTo_ at least pos_, so the subtraction below cannot wrap.
    countLinesTo(pos_);
    buffer_.erase(0, pos_);
    base_ += pos_;
    linesCountedTo_ -= pos_;
    pos_ = 0;
}

// Each round scans only the bytes not yet searched. Returns an index into buffer_, or npos when
// the input ends first.
size_t XmlElementStream::find(char c, size_t from) {
    for (;;) {
        if (from < buffer_.size()) {
            const void* hit = std::memchr(buffer_.data() + from, c, buffer_.size() - from);
            if (hit != nullptr) return static_cast<size_t>(static_cast<const char*>(hit) - buffer_.data());
            from = buffer_.size();
        }
        if (!have(from)) return std::string::npos;
    }
}

size_t XmlElementStream::find(std::string_view sequence, size_t from) {
    for (;;) {
        const size_t hit = std::string_view(buffer_).find(sequence, from);
        if (hit != std::string_view::npos) return hit;
        const size_t searched = buffer_.size();
        if (!have(searched)) return std::string::npos;
        // A miss resumes sequence.size()-1 bytes before the old end, so a match split across
        // chunks is still found. For example, "-->" after 10 searched bytes resumes at 8.
        from = std::max(from, searched >= sequence.size() ? searched - sequence.size() + 1 : 0);
    }
}

size_t XmlElementStream::skipSpace(size_t from) {
    while (have(from) && isSpace(buffer_[from])) ++from;
    return from;
}

// Returns `from` itself when no name starts there, and callers test for that equality to detect
// "no name".
size_t XmlElementStream::nameEnd(size_t from) {
    if (!have(from) || !startsName(buffer_[from])) return from;
    ++from;
    while (have(from) && inName(buffer_[from])) ++from;
    return from;
}

// A 0 result makes next() give up. The have() calls guard every index read, so a truncated tag at
// the end of the input gives 0 instead of a read past the buffer.
size_t XmlElementStream::markupEnd(size_t at, Markup& kind) {
    if (!have(at + 1)) return 0;
    const char c = buffer_[at + 1];
    if (c == '/') {
        kind = Markup::Close;
        const size_t name = nameEnd(at + 2);
        if (name == at + 2) return 0;
        const size_t close = skipSpace(name);
        return have(close) && buffer_[close] == '>' ? close + 1 : 0;
    }
    if (c == '!') {
        kind = Markup::Skipped;
        // "<!--" needs indices at through at+3.
        if (!have(at + 3)) return 0;
        if (buffer_.compare(at, 4, "<!--") == 0) {
            const size_t end = find("-->", at + 4);
            return end == std::string::npos ? 0 : end + 3;
        }
        // "<![CDATA[" is 9 bytes, up to at+8.
        if (have(at + 8) && buffer_.compare(at, 9, "<![CDATA[") == 0) {
            const size_t end = find("]]>", at + 9);
            return end == std::string::npos ? 0 : end + 3;
        }
        return 0;  // a DOCTYPE or other declaration
    }
    if (c == '?') {
        // Kept for the parser to check (the XML declaration is only allowed at the top).
        kind = Markup::Kept;
        // A processing instruction is a target name, then either "?>" at once or whitespace and
        // anything up to "?>".
        const size_t target = nameEnd(at + 2);
        if (target == at + 2 || !have(target)) return 0;
        if (buffer_[target] == '?') return have(target + 1) && buffer_[target + 1] == '>' ? target + 2 : 0;
        if (!isSpace(buffer_[target])) return 0;
        const size_t end = find("?>", target);
        return end == std::string::npos ? 0 : end + 2;
    }
    // A start tag: name, then attributes name="value" or name='value' after whitespace.
    const size_t name = nameEnd(at + 1);
    if (name == at + 1) return 0;
    size_t next = name;
    for (;;) {
        const size_t afterSpace = skipSpace(next);
        if (!have(afterSpace)) return 0;
        const char d = buffer_[afterSpace];
        if (d == '>') {
            kind = Markup::Open;
            return afterSpace + 1;
        }
        if (d == '/') {
            kind = Markup::Empty;
            return have(afterSpace + 1) && buffer_[afterSpace + 1] == '>' ? afterSpace + 2 : 0;
        }
        if (afterSpace == next) return 0;  // attributes are set apart by whitespace
        const size_t attributeName = nameEnd(afterSpace);
        if (attributeName == afterSpace) return 0;
        const size_t equals = skipSpace(attributeName);
        if (!have(equals) || buffer_[equals] != '=') return 0;
        const size_t quote = skipSpace(equals + 1);
        if (!have(quote) || (buffer_[quote] != '"' && buffer_[quote] != '\'')) return 0;
        // A quoted value is skipped to its matching quote, so '>' or '<' inside it, as in
        // k="<&amp;>", does not end the tag.
        const size_t closing = find(buffer_[quote], quote + 1);
        if (closing == std::string::npos) return 0;
        next = closing + 1;
    }
}

// One past the end of the element whose start tag begins at `at` (its nested markup followed
// by depth only: the parser checks the names when it parses the element), or 0.
size_t XmlElementStream::elementEnd(size_t at, bool empty) {
    // Only the start tag sets kind here, and the loop below reads only Open and Close. Empty,
    // skipped and kept markup leave the depth as it is.
    Markup kind = Markup::Open;
    size_t end = markupEnd(at, kind);
    if (end == 0 || empty) return end;
    // For "<C><C/></C>" the depth starts at 1, stays 1 through "<C/>", and reaches 0 at "</C>".
    for (size_t depth = 1; depth > 0;) {
        const size_t lt = find('<', end);
        if (lt == std::string::npos) return 0;
        end = markupEnd(lt, kind);
        if (end == 0) return 0;
        if (kind == Markup::Open) ++depth;
        if (kind == Markup::Close) --depth;
    }
    return end;
}

// A run made only of whitespace becomes a single space, and none is added after a space. Other
// text is kept verbatim, so stray text such as "just text" still reaches the parser in finish().
void XmlElementStream::keepText(size_t from, size_t to) {
    if (from >= to) return;
    const std::string_view text(buffer_.data() + from, to - from);
    if (std::all_of(text.begin(), text.end(), isSpace)) {
        if (outline_.empty() || outline_.back() != ' ') outline_ += ' ';
    } else {
        outline_ += text;
    }
}

bool XmlElementStream::start() {
    started_ = true;
    // Peeks at least the first 4096 bytes, or the whole input if it is shorter, before deciding.
    // The result is not needed, because the checks below use what is there.
    have(4096);
    // The parser reads UTF-16 and UTF-32 (byte order marks, NUL bytes) and a declared Latin-1 by
    // converting them, so their offsets are not the input's: those documents are read as a whole.
    if (sawNul_) return false;
    // A UTF-8 byte order mark is skipped, so offsets after it stay the input's own.
    if (buffer_.compare(0, 3, "\xEF\xBB\xBF") == 0) pos_ = 3;
    // A first byte of 0xFE or 0xFF is a UTF-16 or UTF-32 byte order mark.
    if (buffer_.size() >= 2 &&
        (static_cast<unsigned char>(buffer_[0]) == 0xFE || static_cast<unsigned char>(buffer_[0]) == 0xFF))
        return false;
    if (buffer_.compare(pos_, 5, "<?xml") == 0) {
        // The declaration must end within the bytes already read, or the stream gives up.
        const size_t end = std::string_view(buffer_).find("?>", pos_);
        if (end == std::string_view::npos) return false;
        const std::string_view declaration(buffer_.data() + pos_, end - pos_);
        const size_t encoding = declaration.find("encoding");
        if (encoding != std::string_view::npos) {
            const size_t quote = declaration.find_first_of("\"'", encoding);
            if (quote == std::string_view::npos) return false;
            const size_t closing = declaration.find(declaration[quote], quote + 1);
            if (closing == std::string_view::npos) return false;
            const std::string_view name = declaration.substr(quote + 1, closing - quote - 1);
            // Only a declared UTF-8 is followed. A declaration without an encoding is followed as
            // well.
            if (!equalsIgnoringCase(name, "utf-8") && !equalsIgnoringCase(name, "utf8")) return false;
        }
    }
    return true;
}

bool XmlElementStream::finish() {
    // Gives up on a NUL, on elements still open at the end of the input, or when no element was
    // seen at all.
    if (sawNul_ || !open_.empty() || !sawElement_) return giveUp();
    // Everything around the given elements must parse too.
    XmlDocument outline;
    if (!outline.loadXml(outline_)) return giveUp();
    state_ = State::Done;
    // Both endings return false; state_ tells the caller which one happened.
    buffer_.clear();
    markup_.clear();
    return false;
}

bool XmlElementStream::next() {
    if (state_ != State::Reading) return false;
    if (!started_ && !start()) return giveUp();
    for (;;) {
        // Checked each round because any read, including the ones in markupEnd(), may bring a NUL.
        if (sawNul_) return giveUp();
        compact();
        const size_t lt = find('<', pos_);
        if (lt == std::string::npos) {
            keepText(pos_, buffer_.size());
            pos_ = buffer_.size();
            return finish();
        }
        keepText(pos_, lt);
        Markup kind = Markup::Open;
        const size_t end = markupEnd(lt, kind);
        if (end == 0) return giveUp();
        if (kind == Markup::Close) {
            const size_t nameStart = lt + 2;
            const std::string_view name(buffer_.data() + nameStart, nameEnd(nameStart) - nameStart);
            // An end tag must close the innermost open element. A mismatch such as "</X>" after
            // "<B>" gives up.
            if (open_.empty() || open_.back() != name) return giveUp();
            open_.pop_back();
            outline_.append("</").append(name).append(">");
            pos_ = end;
            continue;
        }
        if (kind == Markup::Skipped) {
            pos_ = end;
            continue;
        }
        if (kind == Markup::Kept) {
            // Kept in the outline so the parser can reject a misplaced XML declaration.
            outline_.append(buffer_, lt, end - lt);
            pos_ = end;
            continue;
        }
        sawElement_ = true;
        const std::string_view name(buffer_.data() + lt + 1, nameEnd(lt + 1) - lt - 1);
        // Wanted only when the open elements are exactly the path minus its last step and the name
        // is that step. With "A/B/C", "<C>" under open_ {A, B} is wanted, while under {A, B, X} it
        // goes into the outline.
        const bool wanted = open_.size() + 1 == path_.size() && name == path_.back() &&
                            std::equal(open_.begin(), open_.end(), path_.begin());
        if (!wanted) {
            outline_.append(buffer_, lt, end - lt);
            // An empty element never opens, so it is not pushed.
            if (kind == Markup::Open) open_.emplace_back(name);
            pos_ = end;
            continue;
        }
        const size_t elementStop = elementEnd(lt, kind == Markup::Empty);
        // Reading to the element's end can bring a NUL, so the check is repeated here.
        if (elementStop == 0 || sawNul_) return giveUp();
        countLinesTo(lt);
        // Lines are 1-based: with no line end before the '<', line_ is 1.
        line_ = lineEnds_ + 1;
        offset_ = base_ + lt;
        markup_.assign(buffer_, lt, elementStop - lt);
        pos_ = elementStop;
        // The wanted element never enters the outline; it is checked here, alone. For example,
        // "<C>1</D>" reaches depth 0 at "</D>" and then fails to parse.
        if (!element_.loadXml(markup_)) return giveUp();
        const XmlNode parsed = element_.documentElement();
        // The markup must hold exactly one element, named as the last step of the path.
        if (parsed.isNull() || parsed.name() != path_.back() || parsed.raw().next_sibling()) return giveUp();
        return true;
    }
}

}  // namespace qel
