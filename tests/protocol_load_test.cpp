// A host that loads the library finds all twelve wire schemas registered with
// the protobuf runtime without touching any schema type: file descriptors in
// the generated pool, message types in the generated factory, and extensions
// in the generated extension registry. This program links no schema code of
// its own, so whatever it finds was registered by the loaded library.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>

#include "schema_golden.h"

#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

using google::protobuf::Descriptor;
using google::protobuf::DescriptorPool;
using google::protobuf::FieldDescriptor;
using google::protobuf::FileDescriptor;
using google::protobuf::Message;
using google::protobuf::MessageFactory;

namespace {

class Checker {
public:
    void Expect(bool ok, const std::string& what)
    {
        if (!ok) {
            std::cerr << "FAILED: " << what << "\n";
            ++m_failures;
        }
    }
    [[noreturn]] void Finish() const
    {
        std::exit(m_failures == 0 ? 0 : 1);
    }

private:
    int m_failures = 0;
};

const DescriptorPool& Pool()
{
    return *DescriptorPool::generated_pool();
}

// Every file, message type and extension of the golden description, found
// by name in the generated pool, with a generated prototype for every type.
void CheckGoldenSchema(const golden::Schema& schema, Checker* check)
{
    for (const golden::File& file : schema.files) {
        check->Expect(Pool().FindFileByName(file.name) != nullptr, "file registered: " + file.name);
        for (const golden::Message& message : file.messages) {
            const Descriptor* type = Pool().FindMessageTypeByName(message.name);
            check->Expect(type != nullptr && type->file()->name() == file.name, "message found: " + message.name);
            check->Expect(type != nullptr && MessageFactory::generated_factory()->GetPrototype(type) != nullptr,
                          "generated prototype: " + message.name);
        }
    }
    for (const auto& [extendeeName, list] : schema.extensions) {
        const Descriptor* extendee = Pool().FindMessageTypeByName(extendeeName);
        std::vector<const FieldDescriptor*> all;
        if (extendee != nullptr) {
            Pool().FindAllExtensions(extendee, &all);
        }
        check->Expect(all.size() == list.size(), "extension count of " + extendeeName);
        for (const golden::Extension& e : list) {
            const FieldDescriptor* found =
                extendee == nullptr ? nullptr : Pool().FindExtensionByNumber(extendee, e.number);
            check->Expect(found != nullptr && found->full_name() == e.carried + "." + e.name,
                          extendeeName + " extension " + std::to_string(e.number));
        }
    }
}

// Parses a BasicCommand that carries a GenericReply (100), a GetTaskStateReply
// (501) and a TaskStateAbortedReply (506) with the loaded generated classes:
// only registered extensions come out as fields rather than unknown bytes.
void CheckExtensionRegistry(Checker* check)
{
    const std::string bytes("\x08\x15\xA2\x06\x15\x08\x01\xAA\x1F\x10\x10\x05\xD2\x1F\x0B"
                            "\x08\xD6\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\x01",
                            26);
    const Descriptor* envelope = Pool().FindMessageTypeByName("BasicCommand");
    check->Expect(envelope != nullptr, "BasicCommand found");
    if (envelope == nullptr) {
        return;
    }
    std::unique_ptr<Message> command(MessageFactory::generated_factory()->GetPrototype(envelope)->New());
    check->Expect(command->ParseFromString(bytes), "three-level command parses");

    const Message* level = command.get();
    const struct {
        const char* extendee;
        int number;
    } path[] = {{"BasicCommand", 100}, {"GenericReply", 501}, {"GetTaskStateReply", 506}};
    for (const auto& step : path) {
        const FieldDescriptor* extension =
            Pool().FindExtensionByNumber(Pool().FindMessageTypeByName(step.extendee), step.number);
        const std::string what = std::string(step.extendee) + " extension " + std::to_string(step.number);
        check->Expect(extension != nullptr, what + " in the pool");
        if (extension == nullptr || !level->GetReflection()->HasField(*level, extension)) {
            check->Expect(false, what + " parsed as a field");
            return;
        }
        level = &level->GetReflection()->GetMessage(*level, extension);
    }
    const FieldDescriptor* code = level->GetDescriptor()->FindFieldByName("task_error_code");
    check->Expect(code != nullptr && level->GetReflection()->FieldSize(*level, code) == 1 &&
                      level->GetReflection()->GetRepeatedInt32(*level, code, 0) == -42,
                  "innermost task_error_code is -42");
}

// Runs in a child process: loads `path`, checks the registrations and exits
// with 0 when all of them are present.
[[noreturn]] void LoadAndCheck(const char* path)
{
    Checker check;
    golden::Schema schema;
    std::string error;
    check.Expect(golden::Load(DVK_SCHEMA_GOLDEN, &schema, &error), "golden description: " + error);
    check.Expect(Pool().FindFileByName("BasicCommands.proto") == nullptr, "nothing registered before the load");
    void* handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    check.Expect(handle != nullptr, std::string("dlopen: ") + (handle == nullptr ? dlerror() : path));
    if (handle != nullptr) {
        CheckGoldenSchema(schema, &check);
        CheckExtensionRegistry(&check);
    }
    check.Finish();
}

TEST(ProtocolLoad, SharedLibraryRegistersEverySchema)
{
    EXPECT_EXIT(LoadAndCheck(DVK_SHARED_LIBRARY), ::testing::ExitedWithCode(0), "");
}

TEST(ProtocolLoad, ReverseLinkOrderRegistersEverySchema)
{
    EXPECT_EXIT(LoadAndCheck(DVK_PROTOCOL_REVERSED_MODULE), ::testing::ExitedWithCode(0), "");
}

}  // namespace
