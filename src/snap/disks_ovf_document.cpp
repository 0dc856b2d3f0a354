#include "disks_ovf_document.h"

#include "log_module.h"
#include "log_proxy.h"

#include <boost/property_tree/ptree.hpp>
#include <boost/property_tree/xml_parser.hpp>

#include <cstdint>
#include <cstring>
#include <exception>
#include <sstream>

const std::string disksOvfsMachineNameXMLfield = "disksOvf.machine";
const std::string disksOvfsNoOfDisksXMLfield = "disksOvf.noOfDisks";
const std::string eachDiskOvfXMLfield = "disksOvf.Ovfs.buf";
const std::string diskOvfXMLfieldList = "disksOvf.Ovfs";

namespace {

// The end of the markup that starts at `from` with `open`, just past `close`;
// npos when it is not closed.
size_t SkipMarkup(const std::string& text, size_t from, const char* open, const char* close)
{
    const size_t end = text.find(close, from + strlen(open));
    return end == std::string::npos ? end : end + strlen(close);
}

// Whether elements of `document` nest deeper than `limit`. Comments, CDATA
// sections, processing instructions and declarations open no level, and a
// '>' within a quoted attribute value does not end its tag. The scan may
// count more levels than the XML reader makes (a declaration is skipped only
// up to its first '>'), never fewer.
bool NestedDeeperThan(const std::string& document, size_t limit)
{
    size_t depth = 0;
    size_t at = document.find('<');
    while (at != std::string::npos) {
        size_t next;
        if (document.compare(at, 4, "<!--") == 0) {
            next = SkipMarkup(document, at, "<!--", "-->");
        } else if (document.compare(at, 9, "<![CDATA[") == 0) {
            next = SkipMarkup(document, at, "<![CDATA[", "]]>");
        } else if (document.compare(at, 2, "<?") == 0) {
            next = SkipMarkup(document, at, "<?", "?>");
        } else if (document.compare(at, 2, "<!") == 0) {
            next = SkipMarkup(document, at, "<!", ">");
        } else if (document.compare(at, 2, "</") == 0) {
            depth -= depth > 0 ? 1 : 0;
            next = at + 2;
        } else {
            char quote = '\0';
            next = at + 1;
            for (; next < document.size(); ++next) {
                const char c = document[next];
                if (quote != '\0') {
                    quote = c == quote ? '\0' : quote;
                } else if (c == '"' || c == '\'') {
                    quote = c;
                } else if (c == '>') {
                    break;
                }
            }
            if (next == document.size()) {
                return false;  // an unclosed tag: the reader refuses it
            }
            if (document[next - 1] != '/' && ++depth > limit) {
                return true;
            }
            ++next;
        }
        at = next == std::string::npos ? next : document.find('<', next);
    }
    return false;
}

}  // namespace

bool BuildDisksOvfDocument(const std::list<std::string>& diskOvf, const std::string& vmName,
                           std::string& document, std::string& error)
{
    try {
        boost::property_tree::ptree tree;
        tree.put(disksOvfsMachineNameXMLfield, vmName);
        if (diskOvf.empty()) {
            tree.put(disksOvfsNoOfDisksXMLfield, 0);
        } else {
            tree.put(disksOvfsNoOfDisksXMLfield, static_cast<uint64_t>(diskOvf.size()));
        }
        for (const std::string& text : diskOvf) {
            tree.add(eachDiskOvfXMLfield, text);
        }
        std::stringstream stream(std::ios::in | std::ios::out);
        boost::property_tree::write_xml(stream, tree,
                                        boost::property_tree::xml_writer_settings<std::string>(' ', 0, "utf-8"));
        document = stream.str();
        return true;
    } catch (const std::exception& e) {
        error = e.what();
        return false;
    }
}

bool ParseDisksOvfDocument(const std::string& document, std::list<std::string>& diskOvf, std::string& vmName,
                           std::string& error, int32_t* noOfDisks)
{
    if (NestedDeeperThan(document, kMaxDisksOvfDepth)) {
        error = "the document nests elements deeper than " + std::to_string(kMaxDisksOvfDepth) + " levels";
        return false;
    }
    try {
        std::stringstream stream(document, std::ios::in | std::ios::out);
        boost::property_tree::ptree tree;
        boost::property_tree::read_xml(stream, tree, 0);
        vmName = tree.get<std::string>(disksOvfsMachineNameXMLfield);
        const int32_t count = tree.get<int32_t>(disksOvfsNoOfDisksXMLfield);
        if (noOfDisks != nullptr) {
            *noOfDisks = count;
        }
        if (count == 0) {
            DVK_LOG(DEBUG, LogModule::kSnapStore) << "The XML disks ovfs is empty.";
            return true;
        }
        for (const auto& child : tree.get_child(diskOvfXMLfieldList)) {
            diskOvf.push_back(child.second.data());
        }
        return true;
    } catch (const std::exception& e) {
        error = e.what();
        return false;
    }
}
