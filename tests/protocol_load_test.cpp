// A host that loads the library finds all twelve wire schemas registered with
// the protobuf runtime without touching any schema type: file descriptors in
// the generated pool, message types in the generated factory, and extensions
// in the generated extension registry. This program links no schema code of
// its own, so whatever it finds was registered by the loaded library.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>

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

const char* const kSchemaFiles[] = {
    "BasicCommands.proto", "BasicTypes.proto", "CommandTypes.proto",
    "Tasks.proto", "StatisticCommand.proto", "ChainEngine.proto",
    "BackupNodeManager.proto", "BackupNodeReplication.proto", "EnvironmentProxy.proto",
    "EventCommand.proto", "HeartBeatCommand.proto", "ManageBricksConnectivity.proto",
};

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

// Every file by name, and every message type of it with a generated prototype.
void CheckFilesAndTypes(Checker* check)
{
    int messages = 0;
    for (const char* name : kSchemaFiles) {
        const FileDescriptor* file = Pool().FindFileByName(name);
        check->Expect(file != nullptr, std::string("file registered: ") + name);
        if (file == nullptr) {
            continue;
        }
        for (int i = 0; i < file->message_type_count(); ++i, ++messages) {
            const Descriptor* type = file->message_type(i);
            check->Expect(Pool().FindMessageTypeByName(type->full_name()) == type, "found by name: " + type->full_name());
            check->Expect(MessageFactory::generated_factory()->GetPrototype(type) != nullptr,
                          "generated prototype: " + type->full_name());
        }
    }
    check->Expect(messages == 167, "167 message types, found " + std::to_string(messages));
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

    const struct {
        const char* extendee;
        size_t count;
    } totals[] = {{"BasicCommand", 60}, {"GenericReply", 24}, {"GetTaskStateReply", 19}};
    for (const auto& t : totals) {
        std::vector<const FieldDescriptor*> all;
        Pool().FindAllExtensions(Pool().FindMessageTypeByName(t.extendee), &all);
        check->Expect(all.size() == t.count, std::string("extension count of ") + t.extendee);
    }
}

// Runs in a child process: loads `path`, checks the registrations and exits
// with 0 when all of them are present.
[[noreturn]] void LoadAndCheck(const char* path)
{
    Checker check;
    check.Expect(Pool().FindFileByName("BasicCommands.proto") == nullptr, "nothing registered before the load");
    void* handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    check.Expect(handle != nullptr, std::string("dlopen: ") + (handle == nullptr ? dlerror() : path));
    if (handle != nullptr) {
        CheckFilesAndTypes(&check);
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
