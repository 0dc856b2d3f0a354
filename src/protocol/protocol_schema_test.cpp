// Holds the generated descriptors of the twelve wire schemas against the
// golden description in schema_golden.txt, record by record and both ways, and
// checks the totals of the whole protocol.
#include <gtest/gtest.h>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "schema_golden.h"

using google::protobuf::Descriptor;
using google::protobuf::DescriptorPool;
using google::protobuf::EnumDescriptor;
using google::protobuf::FieldDescriptor;
using google::protobuf::FileDescriptor;

namespace {

// These are the files GoldenNamesExactlyTheTwelveFiles compares with the golden names, and the
// only files WholeProtocol sums over.
const char* const kSchemaFiles[] = {
    "BasicCommands.proto", "BasicTypes.proto", "CommandTypes.proto",
    "Tasks.proto", "StatisticCommand.proto", "ChainEngine.proto",
    "BackupNodeManager.proto", "BackupNodeReplication.proto", "EnvironmentProxy.proto",
    "EventCommand.proto", "HeartBeatCommand.proto", "ManageBricksConnectivity.proto",
};

// Every lookup goes to the pool of descriptors compiled into this binary, so a schema is found
// only if its generated code is linked into the test.
const DescriptorPool& Pool()
{
    return *DescriptorPool::generated_pool();
}

// Returns null when the pool has no file of that name; every caller asserts on the result before
// using it.
const FileDescriptor* SchemaFile(const std::string& name)
{
    return Pool().FindFileByName(name);
}

// Message and enum fields are named by the full name of their type, which is the plain name when
// the package is empty, so they compare with golden type names. Every other field gives protobuf's
// scalar name, such as "int32" or "string".
std::string TypeText(const FieldDescriptor& f)
{
    switch (f.type()) {
    case FieldDescriptor::TYPE_MESSAGE:
        return f.message_type()->full_name();
    case FieldDescriptor::TYPE_ENUM:
        return f.enum_type()->full_name();
    default:
        return FieldDescriptor::TypeName(f.type());
    }
}

// Any label other than optional or repeated is reported as "required". The golden reader accepts
// only optional and repeated, so a required field in a schema fails the label comparison.
std::string LabelText(const FieldDescriptor& f)
{
    switch (f.label()) {
    case FieldDescriptor::LABEL_OPTIONAL:
        return "optional";
    case FieldDescriptor::LABEL_REPEATED:
        return "repeated";
    default:
        return "required";
    }
}

// The default as written in the schema ("" when none is declared).
std::string DefaultText(const FieldDescriptor& f)
{
    // The copied proto holds default_value only when the schema declares one, and holds it as the
    // written text. A field without a default therefore yields "", matching the golden field's
    // empty defaultValue.
    google::protobuf::FieldDescriptorProto proto;
    f.CopyTo(&proto);
    return proto.has_default_value() ? proto.default_value() : std::string();
}

// The result of reading the golden file once. On failure, ok stays false and error holds the
// reader's reason.
struct LoadedGolden {
    golden::Schema schema;
    std::string error;
    bool ok = false;
};

const LoadedGolden& Golden()
{
    // The golden file is loaded on the first call and shared by all tests. A failed load is not
    // retried, so every SchemaTest then fails in SetUp with the same error.
    static const LoadedGolden loaded = [] {
        LoadedGolden g;
        g.ok = golden::Load(DVK_SCHEMA_GOLDEN, &g.schema, &g.error);
        return g;
    }();
    return loaded;
}

class SchemaTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure here keeps the test body from running against a partly parsed schema.
        ASSERT_TRUE(Golden().ok) << Golden().error;
    }

    // Bound when the fixture is constructed, before SetUp runs, to the shared static schema.
    const golden::Schema& m_schema = Golden().schema;
};

// Compares one message with its golden record. The generated message must have no nested types,
// enums, oneofs, reserved ranges or names, and its fields must match the golden list position by
// position in number, label, type, name and default.
void ExpectMessage(const golden::Message& want, const Descriptor& got)
{
    SCOPED_TRACE("message " + want.name);
    EXPECT_EQ(want.name, got.full_name());
    EXPECT_EQ(0, got.nested_type_count());
    EXPECT_EQ(0, got.enum_type_count());
    EXPECT_EQ(0, got.oneof_decl_count());
    EXPECT_EQ(0, got.reserved_range_count());
    EXPECT_EQ(0, got.reserved_name_count());
    // An options message with nothing set serializes to zero bytes, so this requires that no
    // message option is set.
    EXPECT_EQ(0u, got.options().ByteSizeLong());
    if (want.extendable) {
        ASSERT_EQ(1, got.extension_range_count());
        EXPECT_EQ(100, got.extension_range(0)->start);
        // The range end is exclusive, so a range running up to the highest legal field number ends
        // at kMaxNumber + 1.
        EXPECT_EQ(FieldDescriptor::kMaxNumber + 1, got.extension_range(0)->end);
    } else {
        EXPECT_EQ(0, got.extension_range_count());
    }
    // Asserting the count first keeps the indexed loop below from reading past the golden field
    // list.
    ASSERT_EQ(want.fields.size(), static_cast<size_t>(got.field_count()));
    for (int i = 0; i < got.field_count(); ++i) {
        const golden::Field& w = want.fields[i];
        const FieldDescriptor& g = *got.field(i);
        SCOPED_TRACE("field " + w.name);
        EXPECT_EQ(w.number, g.number());
        EXPECT_EQ(w.label, LabelText(g));
        EXPECT_EQ(w.type, TypeText(g));
        EXPECT_EQ(w.name, g.name());
        EXPECT_EQ(w.defaultValue, DefaultText(g));
        EXPECT_EQ(0u, g.options().ByteSizeLong());
    }
}

void ExpectEnum(const golden::Enum& want, const EnumDescriptor& got)
{
    SCOPED_TRACE("enum " + want.name);
    EXPECT_EQ(want.name, got.full_name());
    EXPECT_EQ(0u, got.options().ByteSizeLong());
    ASSERT_EQ(want.values.size(), static_cast<size_t>(got.value_count()));
    for (int i = 0; i < got.value_count(); ++i) {
        EXPECT_EQ(want.values[i].first, got.value(i)->name());
        EXPECT_EQ(want.values[i].second, got.value(i)->number());
    }
}

// The comparison runs both ways: a file missing from the golden list fails, and so does an extra
// golden file.
TEST_F(SchemaTest, GoldenNamesExactlyTheTwelveFiles)
{
    std::set<std::string> golden;
    for (const golden::File& f : m_schema.files) {
        golden.insert(f.name);
    }
    EXPECT_EQ(std::set<std::string>(std::begin(kSchemaFiles), std::end(kSchemaFiles)), golden);
}

// Checks the golden file against itself. For example, a file line stating 3 messages with only 2
// message records below it fails here, and so does an extensions total that differs from the
// length of its list.
TEST_F(SchemaTest, GoldenFileCountsMatchItsOwnRecords)
{
    for (const golden::File& f : m_schema.files) {
        SCOPED_TRACE(f.name);
        size_t fields = 0;
        for (const golden::Message& m : f.messages) {
            fields += m.fields.size();
        }
        EXPECT_EQ(static_cast<size_t>(f.messageCount), f.messages.size());
        EXPECT_EQ(static_cast<size_t>(f.fieldCount), fields);
        EXPECT_EQ(static_cast<size_t>(f.enumCount), f.enums.size());
    }
    for (const auto& [extendee, list] : m_schema.extensions) {
        EXPECT_EQ(static_cast<size_t>(m_schema.extensionTotals.at(extendee)), list.size()) << extendee;
    }
}

TEST_F(SchemaTest, FilesMatchGolden)
{
    for (const golden::File& want : m_schema.files) {
        SCOPED_TRACE(want.name);
        const FileDescriptor* got = SchemaFile(want.name);
        ASSERT_NE(nullptr, got);
        // Every file must be proto2, with no package, file options, services, top-level extensions
        // or weak imports.
        EXPECT_EQ(FileDescriptor::SYNTAX_PROTO2, got->syntax());
        EXPECT_EQ("", got->package());
        EXPECT_EQ(0u, got->options().ByteSizeLong());
        EXPECT_EQ(0, got->service_count());
        EXPECT_EQ(0, got->extension_count());  // every extension lies inside its message
        EXPECT_EQ(0, got->weak_dependency_count());

        // Imports are compared in order. Whether an import is public is looked up by name in the
        // set of public dependencies.
        ASSERT_EQ(want.imports.size(), static_cast<size_t>(got->dependency_count()));
        std::set<std::string> publicImports;
        for (int i = 0; i < got->public_dependency_count(); ++i) {
            publicImports.insert(got->public_dependency(i)->name());
        }
        for (size_t i = 0; i < want.imports.size(); ++i) {
            EXPECT_EQ(want.imports[i].first, got->dependency(static_cast<int>(i))->name());
            EXPECT_EQ(want.imports[i].second, publicImports.count(want.imports[i].first) == 1)
                << want.imports[i].first;
        }

        ASSERT_EQ(want.messages.size(), static_cast<size_t>(got->message_type_count()));
        // Counts, per extendee, the extensions declared inside this file's messages. Only the
        // three extendees named in the file line are compared.
        std::map<std::string, int> extensionsHere;
        for (int i = 0; i < got->message_type_count(); ++i) {
            ExpectMessage(want.messages[i], *got->message_type(i));
            for (int j = 0; j < got->message_type(i)->extension_count(); ++j) {
                ++extensionsHere[got->message_type(i)->extension(j)->containing_type()->full_name()];
            }
        }
        for (const auto& [extendee, count] : want.extensionCounts) {
            EXPECT_EQ(count, extensionsHere[extendee]) << "extensions of " << extendee;
        }

        ASSERT_EQ(want.enums.size(), static_cast<size_t>(got->enum_type_count()));
        for (int i = 0; i < got->enum_type_count(); ++i) {
            ExpectEnum(want.enums[i], *got->enum_type(i));
        }
    }
}

// For each extendee, the pool must hold as many extensions as the golden list. Each one must be
// found by number, be declared inside the message named in carried, be optional, and be of message
// type.
TEST_F(SchemaTest, ExtensionsMatchGolden)
{
    ASSERT_EQ(3u, m_schema.extensions.size());
    for (const auto& [extendeeName, list] : m_schema.extensions) {
        SCOPED_TRACE(extendeeName);
        const Descriptor* extendee = Pool().FindMessageTypeByName(extendeeName);
        ASSERT_NE(nullptr, extendee);
        std::vector<const FieldDescriptor*> all;
        Pool().FindAllExtensions(extendee, &all);
        EXPECT_EQ(list.size(), all.size());
        for (const golden::Extension& want : list) {
            SCOPED_TRACE(want.number);
            const FieldDescriptor* got = Pool().FindExtensionByNumber(extendee, want.number);
            ASSERT_NE(nullptr, got);
            ASSERT_NE(nullptr, got->extension_scope());
            EXPECT_EQ(want.carried, got->extension_scope()->full_name());
            EXPECT_EQ(want.carried + "." + want.name, got->full_name());
            EXPECT_EQ(FieldDescriptor::LABEL_OPTIONAL, got->label());
            EXPECT_EQ(FieldDescriptor::TYPE_MESSAGE, got->type());
            // Each extension's type is the very message that declares it.
            EXPECT_EQ(got->extension_scope(), got->message_type());
        }
    }
}

// The totals of the protocol, independent of the golden file.
TEST(SchemaCounts, WholeProtocol)
{
    // Only top-level messages and enums and their direct fields are counted; FilesMatchGolden
    // keeps nested types at zero.
    int messages = 0;
    int fields = 0;
    int enums = 0;
    int enumValues = 0;
    int extensions = 0;
    int optionalFields = 0;
    int explicitDefaults = 0;
    for (const char* name : kSchemaFiles) {
        const FileDescriptor* file = SchemaFile(name);
        ASSERT_NE(nullptr, file) << name;
        messages += file->message_type_count();
        enums += file->enum_type_count();
        extensions += file->extension_count();
        for (int i = 0; i < file->enum_type_count(); ++i) {
            enumValues += file->enum_type(i)->value_count();
        }
        for (int i = 0; i < file->message_type_count(); ++i) {
            const Descriptor* m = file->message_type(i);
            fields += m->field_count();
            extensions += m->extension_count();
            for (int j = 0; j < m->field_count(); ++j) {
                optionalFields += m->field(j)->is_optional() ? 1 : 0;
                explicitDefaults += m->field(j)->has_default_value() ? 1 : 0;
            }
        }
    }
    // These are fixed totals. Adding or removing a message, field, enum, enum value or extension
    // in any of the twelve files changes one of them.
    EXPECT_EQ(167, messages);
    EXPECT_EQ(772, fields);
    EXPECT_EQ(164, optionalFields);
    EXPECT_EQ(16, explicitDefaults);
    EXPECT_EQ(47, enums);
    EXPECT_EQ(331, enumValues);
    EXPECT_EQ(103, extensions);

    // Each count covers the whole pool, not only the twelve files. The three counts add up to 103,
    // the same as the extension total above.
    const struct {
        const char* extendee;
        size_t count;
    } perExtendee[] = {{"BasicCommand", 60}, {"GenericReply", 24}, {"GetTaskStateReply", 19}};
    for (const auto& e : perExtendee) {
        std::vector<const FieldDescriptor*> all;
        Pool().FindAllExtensions(Pool().FindMessageTypeByName(e.extendee), &all);
        EXPECT_EQ(e.count, all.size()) << e.extendee;
    }
}

}  // namespace
