// The XML reader itself as the reference of the nesting scan: rapidxml run
// as property_tree's read_xml with flags 0 runs it (comments kept), over a
// copy of the document, then the deepest element level of the tree it
// built, found without recursion.
#ifndef DVK_SNAP_XML_NESTING_TEST_UTIL_H
#define DVK_SNAP_XML_NESTING_TEST_UTIL_H

#include "xml_nesting.h"

#include <boost/property_tree/detail/rapidxml.hpp>

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

struct ReaderNesting {
    XmlNesting nesting;
    std::string what;  // the reader's error text; empty when it read the document
};

// Only for documents shallow enough for the reader's own recursion.
inline ReaderNesting ReadNesting(const std::string& document)
{
    namespace rapidxml = boost::property_tree::detail::rapidxml;
    std::vector<char> text(document.begin(), document.end());
    text.push_back('\0');
    ReaderNesting result;
    rapidxml::xml_document<char> tree;
    try {
        tree.parse<rapidxml::parse_comment_nodes>(text.data());
    } catch (const rapidxml::parse_error& e) {
        result.nesting.error = static_cast<size_t>(e.where<char>() - text.data());
        result.what = e.what();
        return result;
    }
    const rapidxml::xml_node<char>* const root = &tree;
    const rapidxml::xml_node<char>* node = tree.first_node();
    size_t level = 1;  // of `node`
    while (node != nullptr) {
        if (node->type() == rapidxml::node_element) {
            result.nesting.depth = std::max(result.nesting.depth, level);
        }
        if (node->first_node() != nullptr) {
            node = node->first_node();
            ++level;
            continue;
        }
        while (node != root && node->next_sibling() == nullptr) {
            node = node->parent();
            --level;
        }
        node = node == root ? nullptr : node->next_sibling();
    }
    return result;
}

// Empty when the scan agrees with the reader: the same deepest level of a
// document that the reader reads, the same error position of one it
// refuses. Only at a bad character reference, which the scan does not look
// for, may the scan stop later or not at all.
inline std::string NestingDisagreement(const XmlNesting& scan, const ReaderNesting& reader)
{
    const auto text = [](const XmlNesting& nesting) {
        return "depth " + std::to_string(nesting.depth) + ", error at " +
               (nesting.error == std::string::npos ? std::string("none") : std::to_string(nesting.error));
    };
    const bool characterReference = reader.what == "expected ;" || reader.what == "invalid numeric character entity";
    const bool agree = characterReference ? scan.error == std::string::npos || scan.error >= reader.nesting.error
                                          : scan.error == reader.nesting.error &&
                                                (scan.error != std::string::npos || scan.depth == reader.nesting.depth);
    return agree ? std::string() : "scan: " + text(scan) + "; reader: " + text(reader.nesting) + " " + reader.what;
}

#endif  // DVK_SNAP_XML_NESTING_TEST_UTIL_H
