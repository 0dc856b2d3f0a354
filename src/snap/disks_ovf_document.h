// The XML document of an image's disk description file: the machine name,
// the number of per-disk texts and the texts themselves, which the library
// stores and returns without interpreting them.
#ifndef DVK_SNAP_DISKS_OVF_DOCUMENT_H
#define DVK_SNAP_DISKS_OVF_DOCUMENT_H

#include <cstddef>
#include <cstdint>
#include <list>
#include <string>

// Element paths of the document, '.' separating the levels.
extern const std::string disksOvfsMachineNameXMLfield;  // "disksOvf.machine"
extern const std::string disksOvfsNoOfDisksXMLfield;    // "disksOvf.noOfDisks"
extern const std::string eachDiskOvfXMLfield;           // "disksOvf.Ovfs.buf": one added per text
extern const std::string diskOvfXMLfieldList;           // "disksOvf.Ovfs": its children are the texts

// Element levels a stored document may nest: the format needs three
// (disksOvf, Ovfs, buf); the XML reader recurses once per level, so a
// deeper document is refused before it is read, counted as the reader
// would count it (xml_nesting.h).
constexpr size_t kMaxDisksOvfDepth = 32;

// Builds the document: the XML declaration and a line feed, then the whole
// tree on one line without indentation; "Ovfs" only when there are texts.
// False, with the XML library's exception text in `error`, when building
// throws; `document` is then left as it was.
bool BuildDisksOvfDocument(const std::list<std::string>& diskOvf, const std::string& vmName,
                           std::string& document, std::string& error);

// Parses a stored document: `vmName` takes the machine name, and when
// noOfDisks (a signed 32-bit decimal) is not 0 the text of every child of
// "Ovfs" is appended to `diskOvf`, whatever its name; the count is not
// compared with the children, but handed out in `noOfDisks` when that is
// not null. False, with the exception text in `error`, for a syntax error, a
// missing element, a count that is no number or elements nested deeper than
// kMaxDisksOvfDepth; `vmName` and `diskOvf` keep what was stored into them
// before that.
bool ParseDisksOvfDocument(const std::string& document, std::list<std::string>& diskOvf, std::string& vmName,
                           std::string& error, int32_t* noOfDisks = nullptr);

#endif  // DVK_SNAP_DISKS_OVF_DOCUMENT_H
