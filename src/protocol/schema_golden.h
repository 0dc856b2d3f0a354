// Reader of schema_golden.txt, the hand-kept description of the wire schemas
// that the schema test holds the generated descriptors against.
#ifndef DVK_PROTOCOL_SCHEMA_GOLDEN_H
#define DVK_PROTOCOL_SCHEMA_GOLDEN_H

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace golden {

struct Field {
    int number = 0;
    std::string label;         // "optional" or "repeated"
    std::string type;          // scalar type name, or the message or enum name
    std::string name;
    std::string defaultValue;  // empty when the field declares no default
};

struct Message {
    std::string name;
    bool extendable = false;   // declares the extension range 100 to max
    std::vector<Field> fields;
};

struct Enum {
    std::string name;
    std::vector<std::pair<std::string, int>> values;
};

struct File {
    std::string name;
    int messageCount = 0;
    int fieldCount = 0;
    int enumCount = 0;
    std::map<std::string, int> extensionCounts;  // extendee -> extensions declared here
    std::vector<std::pair<std::string, bool>> imports;  // name, public
    std::vector<Message> messages;
    std::vector<Enum> enums;
};

struct Extension {
    int number = 0;
    std::string carried;  // the message that declares and carries it
    std::string name;
};

struct Schema {
    std::vector<File> files;
    std::map<std::string, int> extensionTotals;                 // extendee -> stated count
    std::map<std::string, std::vector<Extension>> extensions;   // extendee -> list
};

// Parses the file at `path`. On a malformed line returns false and sets
// `error` to the line number and the reason.
bool Load(const std::string& path, Schema* schema, std::string* error);

}  // namespace golden

#endif
