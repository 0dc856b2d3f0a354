// How deep boost's XML reader (property_tree's read_xml with flags 0, which
// is rapidxml keeping comments) will nest elements in a document. The reader
// recurses once per level, so a document too deep for the stack must be
// refused before it is read; this scan walks the document as the reader
// does, token by token, but without recursion.
//
// It follows the reader's rules exactly, and they are loose: an element name
// is any run of characters up to a blank, '/', '>' or '?' (quotes, '<' and
// '=' included), closing tags are not matched against their opening names,
// and the document ends at its first NUL byte. Comments, CDATA sections,
// processing instructions, the declaration, DOCTYPE (with an internal subset
// in brackets) and other "<!" markup open no level; neither does markup
// inside text, attribute values or any of those.
#ifndef DVK_SNAP_XML_NESTING_H
#define DVK_SNAP_XML_NESTING_H

#include <cstddef>
#include <string>

struct XmlNesting {
    // The deepest element level the reader enters (the root element is 1),
    // at most the scan's limit + 1: the scan stops there.
    size_t depth = 0;
    // The offset at which the reader stops with a syntax error; npos when it
    // reads up to the end. A bad character reference ("&#1" without its
    // ";", "&#x110000;") is not looked for: the reader stops there, the
    // scan goes on and may count levels the reader never reaches, never
    // fewer.
    size_t error = std::string::npos;
};

// Scans `document` until the end, a syntax error or a level deeper than
// `limit`.
XmlNesting ScanXmlNesting(const std::string& document, size_t limit);

#endif  // DVK_SNAP_XML_NESTING_H
