// A test fixture whose deduplication engine runs with chosen parameters:
// the fixtures that differ only in the lines of the section DedupeEngine are
// this one fixture over their base, each with its own lines.
#ifndef DVK_DEDUPE_DEDUPE_CONFIGURED_TEST_UTIL_H
#define DVK_DEDUPE_DEDUPE_CONFIGURED_TEST_UTIL_H

#include <string>

namespace Dedupe {

// The engine with its operation log, the lines several fixtures run with.
inline constexpr char kDedupeLog[] = "DedupeLog=1\n";

// `Base` (a fixture that starts the engine with its EngineConf) started with
// the lines `kConf`, which must have static storage:
//
//   using LoggedDefragTest = Configured<DefragTest, kDedupeLog>;
template <class Base, const char* kConf>
class Configured : public Base {
protected:
    std::string EngineConf() const override
    {
        return kConf;
    }
};

}  // namespace Dedupe

#endif  // DVK_DEDUPE_DEDUPE_CONFIGURED_TEST_UTIL_H
