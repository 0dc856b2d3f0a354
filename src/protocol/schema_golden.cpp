/*
 * Reads the golden schema description line by line into a golden::Schema. Load skips empty lines
 * and lines starting with '#', splits each remaining line into whitespace-separated words and
 * hands them to one Parser. The Parser treats a line starting with a space as a member and any
 * other line as a top-level record. A top-level record clears the current message, enum and
 * extension list, so member lines must come directly after the record they belong to. The first
 * malformed line stops the read and reports its line number and reason.
 */
#include "schema_golden.h"

#include <fstream>
#include <sstream>

namespace golden {
namespace {

// The order matters: the i-th slash-separated number on a file line is the count for the i-th name
// here.
const char* const kExtendees[] = {"BasicCommand", "GenericReply", "GetTaskStateReply"};

// Accepts an optional '-' followed only by digits, at most nine characters in all, so std::stoi
// cannot overflow an int. "-" alone, "+1", " 1" and "" are refused. "-12345678" passes and
// "1234567890" does not.
bool ParseInt(const std::string& text, int* value)
{
    if (text.empty() || text.size() > 9) {
        return false;
    }
    size_t pos = 0;
    if (text[0] == '-') {
        pos = 1;
    }
    if (pos == text.size()) {
        return false;
    }
    for (size_t i = pos; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') {
            return false;
        }
    }
    *value = std::stoi(text);
    return true;
}

// "1/0/2": extensions of BasicCommand, GenericReply and GetTaskStateReply.
bool ParseExtensionCounts(const std::string& text, std::map<std::string, int>* counts)
{
    // Exactly three parts are needed: a fourth part fails at once, and fewer leave index below 3.
    // An empty part, as in "1//2", fails ParseInt.
    std::istringstream in(text);
    std::string part;
    size_t index = 0;
    while (std::getline(in, part, '/')) {
        int value = 0;
        if (index >= 3 || !ParseInt(part, &value)) {
            return false;
        }
        (*counts)[kExtendees[index++]] = value;
    }
    return index == 3;
}

// m_message and m_enum point at the last element of a file's messages or enums. Each is set right
// after its element is appended and cleared at the next top-level line, before another append to
// the same vector could move that element.
class Parser {
public:
    explicit Parser(Schema* schema) : m_schema(schema) {}

    // Returns an empty string on success, else the reason.
    std::string Line(const std::vector<std::string>& t, bool indented)
    {
        if (indented) {
            return Member(t);
        }
        // Any top-level line ends the member run of the previous record, so an indented line after
        // a file or import line is out of place.
        m_message = nullptr;
        m_enum = nullptr;
        m_extensions = nullptr;
        const std::string& kind = t[0];
        // A file line gives the name, then the message, field and enum counts, then the
        // slash-separated extension counts. On bad counts the file entry is already appended, but
        // the load fails anyway.
        if (kind == "file" && t.size() == 6) {
            m_schema->files.emplace_back();
            File& f = m_schema->files.back();
            f.name = t[1];
            if (!ParseInt(t[2], &f.messageCount) || !ParseInt(t[3], &f.fieldCount) ||
                !ParseInt(t[4], &f.enumCount) || !ParseExtensionCounts(t[5], &f.extensionCounts)) {
                return "bad counts";
            }
            return "";
        }
        // An extensions line names an extendee and its stated total, and it may come before any
        // file line. A second line for the same extendee overwrites the total and appends to the
        // same list.
        if (kind == "extensions" && t.size() == 3) {
            if (!ParseInt(t[2], &m_schema->extensionTotals[t[1]])) {
                return "bad count";
            }
            m_extensions = &m_schema->extensions[t[1]];
            return "";
        }
        // Import, message and enum records belong to the most recent file line.
        if (m_schema->files.empty()) {
            return "line outside a file";
        }
        File& file = m_schema->files.back();
        if (kind == "import" && (t.size() == 2 || (t.size() == 3 && t[2] == "public"))) {
            file.imports.emplace_back(t[1], t.size() == 3);
            return "";
        }
        // A third word "extendable" marks a message that must declare the extension range
        // ExpectMessage checks.
        if (kind == "message" && (t.size() == 2 || (t.size() == 3 && t[2] == "extendable"))) {
            file.messages.push_back(Message{t[1], t.size() == 3, {}});
            m_message = &file.messages.back();
            return "";
        }
        if (kind == "enum" && t.size() == 2) {
            file.enums.push_back(Enum{t[1], {}});
            m_enum = &file.enums.back();
            return "";
        }
        return "unknown record";
    }

private:
    std::string Member(const std::vector<std::string>& t)
    {
        // The first matching case wins. With a current message, a line of four or five words is a
        // field: number, label, type, name and an optional default. A default can therefore be
        // only one word.
        if (m_message != nullptr && (t.size() == 4 || t.size() == 5)) {
            Field f;
            if (!ParseInt(t[0], &f.number) || (t[1] != "optional" && t[1] != "repeated")) {
                return "bad field";
            }
            f.label = t[1];
            f.type = t[2];
            f.name = t[3];
            if (t.size() == 5) {
                f.defaultValue = t[4];
            }
            m_message->fields.push_back(f);
            return "";
        }
        // An enum value line is its name followed by its number.
        if (m_enum != nullptr && t.size() == 2) {
            int number = 0;
            if (!ParseInt(t[1], &number)) {
                return "bad enum value";
            }
            m_enum->values.emplace_back(t[0], number);
            return "";
        }
        // An extension line is its number, the message that declares it, and its name.
        if (m_extensions != nullptr && t.size() == 3) {
            Extension e;
            if (!ParseInt(t[0], &e.number)) {
                return "bad extension number";
            }
            e.carried = t[1];
            e.name = t[2];
            m_extensions->push_back(e);
            return "";
        }
        return "member line out of place";
    }

    Schema* m_schema;
    Message* m_message = nullptr;
    Enum* m_enum = nullptr;
    std::vector<Extension>* m_extensions = nullptr;
};

}  // namespace

bool Load(const std::string& path, Schema* schema, std::string* error)
{
    std::ifstream in(path);
    if (!in) {
        *error = "cannot open " + path;
        return false;
    }
    Parser parser(schema);
    std::string line;
    // number counts every physical line, skipped ones included, so a reported position matches the
    // file.
    for (int number = 1; std::getline(in, line); ++number) {
        // Only a '#' in the first column starts a comment; an indented '#' line is parsed as a
        // member.
        if (line.empty() || line[0] == '#') {
            continue;
        }
        std::istringstream words(line);
        std::vector<std::string> tokens;
        for (std::string w; words >> w;) {
            tokens.push_back(w);
        }
        // Lines holding only whitespace give no words and are skipped.
        if (tokens.empty()) {
            continue;
        }
        // Only a leading space marks a member; a line starting with a tab is read as a top-level
        // record.
        const std::string reason = parser.Line(tokens, line[0] == ' ');
        if (!reason.empty()) {
            *error = path + ":" + std::to_string(number) + ": " + reason;
            // The schema keeps whatever was parsed before the failing line.
            return false;
        }
    }
    return true;
}

}  // namespace golden
