/*
 * Turns a VM name and a list of per-disk OVF texts into an XML document through a Boost property
 * tree, and parses such a document back. Building writes the name, the count and one element per
 * text, then serialises without indentation. Parsing first measures the nesting depth and refuses
 * overly deep documents before the XML parser reads them. Both functions report Boost errors
 * through `error` instead of throwing.
 */
#include "disks_ovf_document.h"

#include "log_module.h"
#include "log_proxy.h"
#include "xml_nesting.h"

#include <boost/property_tree/ptree.hpp>
#include <boost/property_tree/xml_parser.hpp>

#include <cstdint>
#include <exception>
#include <sstream>

// Dotted property-tree paths: a disksOvf root holding machine, noOfDisks and Ovfs, with one buf
// child of Ovfs per disk.
const std::string disksOvfsMachineNameXMLfield = "disksOvf.machine";
const std::string disksOvfsNoOfDisksXMLfield = "disksOvf.noOfDisks";
const std::string eachDiskOvfXMLfield = "disksOvf.Ovfs.buf";
const std::string diskOvfXMLfieldList = "disksOvf.Ovfs";

bool BuildDisksOvfDocument(const std::list<std::string>& diskOvf, const std::string& vmName,
                           std::string& document, std::string& error)
{
    try {
        boost::property_tree::ptree tree;
        tree.put(disksOvfsMachineNameXMLfield, vmName);
        // A count is written even for an empty list, so a parse of the result finds noOfDisks and
        // stops there.
        if (diskOvf.empty()) {
            tree.put(disksOvfsNoOfDisksXMLfield, 0);
        } else {
            tree.put(disksOvfsNoOfDisksXMLfield, static_cast<uint64_t>(diskOvf.size()));
        }
        for (const std::string& text : diskOvf) {
            // add, unlike put, appends a new buf element each time, so equal texts stay separate
            // and in list order.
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
    // A document nesting deeper than kMaxDisksOvfDepth is refused before read_xml sees it.
    if (ScanXmlNesting(document, kMaxDisksOvfDepth).depth > kMaxDisksOvfDepth) {
        error = "the document nests elements deeper than " + std::to_string(kMaxDisksOvfDepth) + " levels";
        return false;
    }
    try {
        std::stringstream stream(document, std::ios::in | std::ios::out);
        boost::property_tree::ptree tree;
        boost::property_tree::read_xml(stream, tree, 0);
        vmName = tree.get<std::string>(disksOvfsMachineNameXMLfield);
        // get throws if noOfDisks is missing or not an int32. The catch below turns that into
        // `error` and false.
        const int32_t count = tree.get<int32_t>(disksOvfsNoOfDisksXMLfield);
        if (noOfDisks != nullptr) {
            *noOfDisks = count;
        }
        // With a count of 0, Ovfs is not read and diskOvf is left as passed in.
        if (count == 0) {
            DVK_LOG(DEBUG, LogModule::kSnapStore) << "The XML disks ovfs is empty.";
            return true;
        }
        // Every child of Ovfs is appended in order to whatever diskOvf already holds. The count
        // only decides whether to look at them.
        for (const auto& child : tree.get_child(diskOvfXMLfieldList)) {
            diskOvf.push_back(child.second.data());
        }
        return true;
    } catch (const std::exception& e) {
        // vmName and *noOfDisks may already have been written when a later read throws.
        error = e.what();
        return false;
    }
}
