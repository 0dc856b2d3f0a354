// Fuzzes the nesting scan of disk description files against the XML reader
// it stands in for: on every input both must agree on where the reader stops
// at a syntax error and, on a document the reader takes, on the deepest
// element level.
#include "xml_nesting.h"
#include "xml_nesting_test_util.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// Deeper documents are not handed to the reader, whose recursion could
// overflow the stack.
constexpr size_t kReaderDepth = 2000;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string document(reinterpret_cast<const char*>(data), size);
    const XmlNesting scan = ScanXmlNesting(document, kReaderDepth);
    if (scan.depth > kReaderDepth) {
        return 0;
    }
    const std::string disagreement = NestingDisagreement(scan, ReadNesting(document));
    if (!disagreement.empty()) {
        fprintf(stderr, "%s\n", disagreement.c_str());
        abort();
    }
    return 0;
}
