// Behaviour of the generated schema classes: defaults of unset fields, enum
// values, the three levels of extensions, exact wire bytes, and bad input.
#include <gtest/gtest.h>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/text_format.h>
#include <google/protobuf/unknown_field_set.h>
#include <google/protobuf/util/message_differencer.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "BackupNodeManager.pb.h"
#include "BackupNodeReplication.pb.h"
#include "ChainEngine.pb.h"
#include "EnvironmentProxy.pb.h"
#include "EventCommand.pb.h"
#include "ManageBricksConnectivity.pb.h"
#include "StatisticCommand.pb.h"
#include "Tasks.pb.h"

using google::protobuf::Descriptor;
using google::protobuf::DescriptorPool;
using google::protobuf::FieldDescriptor;
using google::protobuf::Message;
using google::protobuf::UnknownField;
using google::protobuf::util::MessageDifferencer;

namespace {

// Turns a list of byte values into a std::string, so wire bytes above 0x7F can be written as plain
// numbers.
std::string Bytes(std::initializer_list<unsigned char> bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

const Descriptor* MessageType(const std::string& name)
{
    // Looks the name up in the generated pool; the name must be the full message name, and a name
    // that is not found gives null.
    return DescriptorPool::generated_pool()->FindMessageTypeByName(name);
}

// Unset fields read their schema defaults: 0 for these enums, false, empty strings, zero counts,
// and an empty default instance for a nested message.
TEST(ProtocolDefaults, UnsetFieldsReadTheSchemaDefaults)
{
    BasicCommand command;
    EXPECT_FALSE(command.has_type());
    EXPECT_EQ(UNKNOWN_COMMAND, command.type());
    EXPECT_EQ(0, UNKNOWN_COMMAND);

    BrickData brick;
    EXPECT_FALSE(brick.has_multi_bucket());
    EXPECT_FALSE(brick.multi_bucket());
    EXPECT_EQ(0, brick.cert_size());

    ChainID chain;
    EXPECT_EQ(FileSpace, chain.backend_type());
    EXPECT_EQ(0, FileSpace);

    const TaskID task;
    EXPECT_EQ(0, task.guid_size());
    EXPECT_FALSE(task.has_chain_id());
    // The unset nested message reads as its default instance, which encodes to zero bytes.
    EXPECT_EQ(0u, task.chain_id().ByteSizeLong());
    EXPECT_EQ("", task.flat_task());
    EXPECT_EQ(0, task.task_status());

    const AccumulatorMsg sample;
    EXPECT_EQ("", sample.accumulatorname());
    EXPECT_EQ("", sample.accumulatorscope());
    EXPECT_EQ(0u, sample.accumulatorscopetype());
    EXPECT_EQ(0.0, sample.value());
    EXPECT_EQ(0u, sample.count());
    EXPECT_EQ(0u, sample.timestamp());

    // Checked on a temporary, since only the default is of interest.
    EXPECT_FALSE(GetTaskStateReply().need_clean_left_overs());
}

TEST(ProtocolDefaults, ExplicitDefaultsAndFirstEnumValues)
{
    // first_delete reads true unset, so its declaration carries an explicit default, unlike the
    // other booleans here.
    const DeleteDomainLeftovers leftovers;
    EXPECT_TRUE(leftovers.first_delete());
    EXPECT_FALSE(leftovers.sendalertwhenfailed());
    EXPECT_FALSE(leftovers.domain_type());
    EXPECT_FALSE(leftovers.delete_chaindb());
    EXPECT_FALSE(DeleteDomain().domain_type());

    const CleanBackupLeftovers backupLeftovers;
    EXPECT_FALSE(backupLeftovers.sendalertwhenfailed());
    EXPECT_EQ(NonExistent, backupLeftovers.backup_task_status());
    EXPECT_FALSE(CleanReplicationSnapsLeftovers().sendalertwhenfailed());

    const ManageBricksConnectivityReply bricks;
    EXPECT_FALSE(bricks.reconfclusterreply());
    EXPECT_EQ(NodeNormal, bricks.nodestatus());
    // NodeNormal is 1 and still the default, because a proto2 enum field defaults to its first
    // declared value, not to 0.
    EXPECT_EQ(1, NodeNormal);

    EXPECT_EQ(ReplicateBlockSuccess, ReplicateGetBlockDataReply().replicate_block_data_status());
    EXPECT_EQ(1, ReplicateBlockSuccess);
    EXPECT_EQ(ReplicateGetSnapMDSuccess, ReplicateSnapMD().replicate_snap_md_status());
    EXPECT_EQ(ReplicateSnapMapContinue, ReplicateGetSnapMapReply().replicate_snap_map_status());
    EXPECT_EQ(ReplicateContinue, ReplicateChainDBRecordReply().replicate_chain_record_status());

    EXPECT_EQ(kCbtOff, machine_record().cbt_state());
    EXPECT_EQ(vGeneral, machine_record().vgroup());
    EXPECT_EQ(Common_IDE, disk_record().disk_type());
    EXPECT_EQ(VMware_vCenter, tree_record().object_type());
    EXPECT_EQ(VMware_vCenter, non_vm_record().object_type());
}

TEST(ProtocolEnums, ValuesAndGaps)
{
    EXPECT_EQ(7, BrickTypeS3);
    EXPECT_EQ(0, BrickProtocolHttps);
    EXPECT_EQ(1, BrickProtocolHttp);
    // These numbers are gaps in BrickType, so _IsValid must refuse them.
    for (int gap : {0, 3, 4, 5, 8}) {
        EXPECT_FALSE(BrickType_IsValid(gap)) << gap;
    }

    EXPECT_EQ(UNKNOWN_COMMAND, CommandType_MIN);
    EXPECT_EQ(RESTORE_LUN_CG_CLEAN, CommandType_MAX);
    EXPECT_EQ(1327, CommandType_MAX);
    // The bounds around each hole are checked in pairs: 1308 is valid and 1309 is not, 1319 is not
    // and 1320 is, and 1328 lies just past MAX.
    for (int gap : {-1, 7, 9, 16, 1309, 1319, 1328}) {
        EXPECT_FALSE(CommandType_IsValid(gap)) << gap;
    }
    for (int value : {0, 6, 10, 1308, 1320, 1327}) {
        EXPECT_TRUE(CommandType_IsValid(value)) << value;
    }
    // Command kinds and extension numbers are separate numberings.
    EXPECT_EQ(10, OPEN_ENGINE);
    EXPECT_EQ(200, OpenEngine::kCmdFieldNumber);

    EXPECT_EQ(EVENT_LEVEL_INFO, EventLevel_MIN);
    // EventLevel_MIN is 2, so that enum has no value 0 or 1.
    EXPECT_EQ(2, EventLevel_MIN);
    // MIN and MAX are the same value, so RepositoryClusterType holds one distinct number.
    EXPECT_EQ(QIRS_Cluster, RepositoryClusterType_MAX);
    EXPECT_EQ(QIRS_Cluster, RepositoryClusterType_MIN);
}

TEST(ProtocolSchema, CommandTypesRegistersADescriptorWithoutMessages)
{
    // The file is registered in the generated pool through one of the headers included above,
    // although it declares no message.
    const auto* file = DescriptorPool::generated_pool()->FindFileByName("CommandTypes.proto");
    ASSERT_NE(nullptr, file);
    EXPECT_EQ(0, file->message_type_count());
    EXPECT_EQ(1, file->enum_type_count());
    // 110 values spread over 0 to 1327 is why the gap checks above are needed.
    EXPECT_EQ(110, file->enum_type(0)->value_count());
}

TEST(ProtocolSchema, UnusedNumbers)
{
    const Descriptor* scanReply = ScanSnapReply::descriptor();
    // The only field is numbered 5; numbers 1 to 4 are unused.
    ASSERT_EQ(1, scanReply->field_count());
    EXPECT_EQ(5, scanReply->field(0)->number());

    const Descriptor* inspect = InspectCommand::descriptor();
    // Fields are listed in declaration order, numbered 1 and 3, so 2 is unused.
    ASSERT_EQ(2, inspect->field_count());
    EXPECT_EQ(1, inspect->field(0)->number());
    EXPECT_EQ(3, inspect->field(1)->number());

    EXPECT_EQ(1603, ReplicateGetBlockDataReply::kReplyFieldNumber);
    // Numbers 1601 and 1602 are no extension on any of the three extendees, while 1603 is in use.
    for (const Descriptor* extendee :
         {BasicCommand::descriptor(), GenericReply::descriptor(), GetTaskStateReply::descriptor()}) {
        for (int number : {1601, 1602}) {
            EXPECT_EQ(nullptr, DescriptorPool::generated_pool()->FindExtensionByNumber(extendee, number))
                << extendee->name() << " " << number;
        }
    }
}

// BackupNodeManager.proto imports only Tasks.proto and reaches the envelope
// and TaskID through that file's public imports.
TEST(ProtocolSchema, PublicImportsCarryTypesToImporters)
{
    const auto* file = AddHaNode::descriptor()->file();
    // The file's single direct import is Tasks.proto, yet it names types from other files.
    ASSERT_EQ(1, file->dependency_count());
    EXPECT_EQ("Tasks.proto", file->dependency(0)->name());
    EXPECT_EQ("Tasks.proto", AddHaNode::descriptor()->FindFieldByName("task_id")->message_type()->file()->name());
    // The extendee of the first extension is defined in BasicCommands.proto, reached only through
    // Tasks.proto's public import.
    EXPECT_EQ("BasicCommands.proto", AddHaNode::descriptor()->extension(0)->containing_type()->file()->name());
    EXPECT_EQ("BasicCommands.proto",
              AddHaNodeReply::descriptor()->extension(0)->containing_type()->file()->name());
}

// The ordinary road of a task result: a BasicCommand carrying a GenericReply
// (100) carrying a GetTaskStateReply (501) carrying a TaskStateAbortedReply
// (506), checked against bytes worked out by hand from the encoding rules.
TEST(ProtocolExtensions, ThreeLevelsRoundTripWithExactBytes)
{
    BasicCommand command;
    command.set_type(GET_TASK_STATE_REPLY);
    GenericReply* reply = command.MutableExtension(GenericReply::cmd);
    reply->add_status(ACK);
    GetTaskStateReply* state = reply->MutableExtension(GetTaskStateReply::cmd);
    state->add_task_status(Aborted);
    // The negative value is sign-extended to 64 bits on the wire, which is why it takes ten varint
    // bytes.
    state->MutableExtension(TaskStateAbortedReply::cmd)->add_task_error_code(-42);

    // Tag bytes are (number << 3) | wire type in varint form: 100 gives 802, written 0xA2 0x06,
    // and 501 gives 4010, written 0xAA 0x1F. Lengths add up from the inside: 11 = 1 + 10, 16 = 2 +
    // 3 + 11, 21 = 2 + 3 + 16. Each repeated value has its own tag, as in an unpacked list.
    const std::string expected = Bytes({
        0x08, 0x15,                    // type = 21
        0xA2, 0x06, 0x15,              // extension 100, 21 bytes
        0x08, 0x01,                    //   status = ACK
        0xAA, 0x1F, 0x10,              //   extension 501, 16 bytes
        0x10, 0x05,                    //     task_status = Aborted
        0xD2, 0x1F, 0x0B,              //     extension 506, 11 bytes
        0x08, 0xD6, 0xFF, 0xFF, 0xFF,  //       task_error_code = -42 (ten-byte varint)
        0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01,
    });
    // Fields and extensions are written in field-number order, so type comes before extension 100.
    EXPECT_EQ(expected, command.SerializeAsString());

    BasicCommand parsed;
    ASSERT_TRUE(parsed.ParseFromString(expected));
    EXPECT_EQ(GET_TASK_STATE_REPLY, parsed.type());
    ASSERT_TRUE(parsed.HasExtension(GenericReply::cmd));
    const GenericReply& parsedReply = parsed.GetExtension(GenericReply::cmd);
    ASSERT_EQ(1, parsedReply.status_size());
    EXPECT_EQ(ACK, parsedReply.status(0));
    ASSERT_TRUE(parsedReply.HasExtension(GetTaskStateReply::cmd));
    const GetTaskStateReply& parsedState = parsedReply.GetExtension(GetTaskStateReply::cmd);
    ASSERT_EQ(1, parsedState.task_status_size());
    EXPECT_EQ(Aborted, parsedState.task_status(0));
    ASSERT_TRUE(parsedState.HasExtension(TaskStateAbortedReply::cmd));
    const TaskStateAbortedReply& aborted = parsedState.GetExtension(TaskStateAbortedReply::cmd);
    ASSERT_EQ(1, aborted.task_error_code_size());
    EXPECT_EQ(-42, aborted.task_error_code(0));
    // No unknown fields at the outer level means extension 100 was recognised as a registered
    // extension.
    EXPECT_TRUE(parsed.unknown_fields().empty());
    EXPECT_TRUE(MessageDifferencer::Equals(command, parsed));
}

// A text value for `field` that differs from its default.
std::string SampleValue(const FieldDescriptor& field)
{
    // Strings are quoted for the text parser. An enum takes its last declared value, and a message
    // takes "{}", which marks it present with no fields set. Every numeric kind, floating types
    // included, takes "7".
    switch (field.cpp_type()) {
    case FieldDescriptor::CPPTYPE_STRING:
        return "\"sample\"";
    case FieldDescriptor::CPPTYPE_BOOL:
        return "true";
    case FieldDescriptor::CPPTYPE_ENUM: {
        const auto* values = field.enum_type();
        return values->value(values->value_count() - 1)->name();
    }
    case FieldDescriptor::CPPTYPE_MESSAGE:
        return "{}";
    default:
        return "7";
    }
}

// Sets every field of `message`, twice for a list, so that each field's
// encoding takes part in the round trip.
void FillEveryField(Message* message)
{
    const Descriptor* type = message->GetDescriptor();
    for (int i = 0; i < type->field_count(); ++i) {
        const FieldDescriptor* field = type->field(i);
        // A list gets two elements, so a field repeated more than once goes through the round
        // trip.
        const int times = field->is_repeated() ? 2 : 1;
        for (int n = 0; n < times; ++n) {
            // For a repeated field each parse appends one element; for a singular field it sets
            // the value.
            ASSERT_TRUE(google::protobuf::TextFormat::ParseFieldValueFromString(
                SampleValue(*field), field, message))
                << field->full_name();
        }
    }
}

// The extendee named `name` inside `command`, created on the way.
Message* MutableExtendee(BasicCommand* command, const std::string& name)
{
    // Any name other than the two checked here is taken as GetTaskStateReply inside GenericReply.
    // Creating each wrapper through MutableExtension makes it present, so it is serialised even
    // with no other fields.
    if (name == "BasicCommand") {
        return command;
    }
    GenericReply* reply = command->MutableExtension(GenericReply::cmd);
    if (name == "GenericReply") {
        return reply;
    }
    return reply->MutableExtension(GetTaskStateReply::cmd);
}

// The extendee named `name` inside a parsed `command`, or null when the path
// to it did not survive the parse as known extensions.
const Message* FindExtendee(const BasicCommand& command, const std::string& name)
{
    // Mirrors MutableExtendee on the parsed side, with the same fallback for names other than the
    // two checked.
    if (name == "BasicCommand") {
        return &command;
    }
    if (!command.HasExtension(GenericReply::cmd)) {
        return nullptr;
    }
    const GenericReply& reply = command.GetExtension(GenericReply::cmd);
    if (name == "GenericReply") {
        return &reply;
    }
    return reply.HasExtension(GetTaskStateReply::cmd) ? &reply.GetExtension(GetTaskStateReply::cmd) : nullptr;
}

// Every extension of every extendee, reached from an outer BasicCommand,
// carries a message with all its fields set through serialisation and back.
TEST(ProtocolExtensions, EveryExtensionRoundTripsFromTheEnvelope)
{
    const struct {
        const char* extendee;
        size_t count;
    } extendees[] = {{"BasicCommand", 60}, {"GenericReply", 24}, {"GetTaskStateReply", 19}};
    for (const auto& e : extendees) {
        std::vector<const FieldDescriptor*> extensions;
        // Lists only the extensions of that type known to the generated pool, that is, the ones
        // linked into this test.
        DescriptorPool::generated_pool()->FindAllExtensions(MessageType(e.extendee), &extensions);
        EXPECT_EQ(e.count, extensions.size()) << e.extendee;
        for (const FieldDescriptor* extension : extensions) {
            SCOPED_TRACE(extension->full_name());
            BasicCommand command;
            Message* extendee = MutableExtendee(&command, e.extendee);
            // Reflection creates the extension's message inside the extendee; the assert confirms
            // it has the extension's message type.
            Message* carried = extendee->GetReflection()->MutableMessage(extendee, extension);
            ASSERT_EQ(extension->message_type(), carried->GetDescriptor());
            FillEveryField(carried);

            BasicCommand parsed;
            ASSERT_TRUE(parsed.ParseFromString(command.SerializeAsString()));
            const Message* parsedExtendee = FindExtendee(parsed, e.extendee);
            // Null here means a wrapper on the path was lost in the parse.
            ASSERT_NE(nullptr, parsedExtendee);
            ASSERT_TRUE(parsedExtendee->GetReflection()->HasField(*parsedExtendee, extension));
            // No unknown fields at this level means the extension number was recognised and not
            // kept as raw bytes.
            EXPECT_TRUE(parsedExtendee->GetReflection()->GetUnknownFields(*parsedExtendee).empty());
            const Message& parsedCarried = parsedExtendee->GetReflection()->GetMessage(*parsedExtendee, extension);
            EXPECT_TRUE(MessageDifferencer::Equals(*carried, parsedCarried));
        }
    }
}

// A storage-unit description as the image interface builds it, plus the
// proxy and acceleration entries the device registry reads.
TEST(ProtocolWire, BrickDataBytes)
{
    BrickData brick;
    brick.add_path("s3://b");
    brick.add_type(BrickTypeS3);
    brick.add_username("ak");
    brick.add_passwd("sk");
    brick.add_protocol(BrickProtocolHttps);
    brick.add_brickid(300);
    brick.set_multi_bucket(true);
    HttpProxy* proxy = brick.add_httpproxy();
    proxy->add_enable(true);
    proxy->add_port("80");
    SpeedUp* speedUp = brick.add_wanacce();
    speedUp->add_enable(false);
    speedUp->add_method("lz4");

    // Field 4 as a varint gives tag 0x20, and 300 splits into 0xAC 0x02 (low seven bits 0x2C plus
    // the continuation bit, then 2). The protocol value 0 is still written, because every element
    // of a repeated field is encoded. The nested proxy has no field 2, so its port tag is 0x1A.
    const std::string expected = Bytes({
        0x0A, 0x06, 's', '3', ':', '/', '/', 'b',           // 1 path
        0x20, 0x07,                                         // 4 type = BrickTypeS3
        0x2A, 0x02, 'a', 'k',                               // 5 username
        0x32, 0x02, 's', 'k',                               // 6 passwd
        0x40, 0x00,                                         // 8 protocol = BrickProtocolHttps
        0x48, 0xAC, 0x02,                                   // 9 brickID = 300
        0x58, 0x01,                                         // 11 multi_bucket = true
        0x62, 0x06, 0x08, 0x01, 0x1A, 0x02, '8', '0',       // 12 httpproxy {enable, port}
        0x6A, 0x07, 0x08, 0x00, 0x12, 0x03, 'l', 'z', '4',  // 13 wanacce {enable, method}
    });
    EXPECT_EQ(expected, brick.SerializeAsString());

    BrickData parsed;
    ASSERT_TRUE(parsed.ParseFromString(expected));
    EXPECT_TRUE(MessageDifferencer::Equals(brick, parsed));
    ASSERT_EQ(1, parsed.httpproxy_size());
    ASSERT_EQ(1, parsed.httpproxy(0).port_size());
    EXPECT_EQ("80", parsed.httpproxy(0).port(0));
    // cert was never set, so the parse must not make one up.
    EXPECT_EQ(0, parsed.cert_size());
}

// Each row breaks one wire rule. For example, 0x12 0x05 promises five bytes where two follow, 0x0F
// has wire type 7, 0x0C ends a group never started, and the long varint has eleven bytes, one past
// the ten-byte maximum. The last two rows are malformed only inside extension 100 or inside
// extension 501 within it.
TEST(ProtocolBadInput, GarbageFailsToParse)
{
    const struct {
        const char* what;
        std::string bytes;
        bool envelopeOnly;  // other messages skip these bytes as an unknown field
    } cases[] = {
        {"truncated varint", Bytes({0x08}), false},
        {"truncated tag", Bytes({0x80}), false},
        {"length past the end", Bytes({0x12, 0x05, 'a', 'b'}), false},
        {"field number 0", Bytes({0x00, 0x01}), false},
        {"wire type 7", Bytes({0x0F, 0x01}), false},
        {"end group without start", Bytes({0x0C}), false},
        {"unterminated group", Bytes({0x0B, 0x08, 0x01}), false},
        {"varint longer than ten bytes",
         Bytes({0x08, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x01}), false},
        {"garbage inside extension 100", Bytes({0xA2, 0x06, 0x01, 0x08}), true},
        {"garbage two extensions deep", Bytes({0xA2, 0x06, 0x04, 0xAA, 0x1F, 0x01, 0x80}), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        BasicCommand command;
        // Every row must be refused by the envelope.
        EXPECT_FALSE(command.ParseFromString(c.bytes));
        if (!c.envelopeOnly) {
            BrickData brick;
            // Bytes that are malformed at the outer level must be refused by these other message
            // types too.
            EXPECT_FALSE(brick.ParseFromString(c.bytes));
            ChainID chain;
            EXPECT_FALSE(chain.ParseFromString(c.bytes));
        }
    }
}

// Random bytes must never crash the parser, whatever it answers.
TEST(ProtocolBadInput, RandomBytesAreHandled)
{
    // A fixed seed makes the same 2000 inputs come up in every run.
    std::mt19937 random(20240611);
    std::uniform_int_distribution<int> byte(0, 255);
    // Lengths run from 0 to 64 inclusive; an empty input parses as an empty message.
    std::uniform_int_distribution<int> length(0, 64);
    int refused = 0;
    for (int i = 0; i < 2000; ++i) {
        std::string bytes(static_cast<size_t>(length(random)), '\0');
        for (char& b : bytes) {
            b = static_cast<char>(byte(random));
        }
        BasicCommand command;
        // Counts the envelope's refusals; the ChainID parse below has its result ignored and only
        // has to return.
        refused += command.ParseFromString(bytes) ? 0 : 1;
        ChainID chain;
        chain.ParseFromString(bytes);
    }
    // Most random inputs must be refused, more than half of the 2000.
    EXPECT_GT(refused, 1000);
}

// A peer may send an enum number this side does not know; proto2 keeps it as
// an unknown field and writes it back unchanged.
TEST(ProtocolBadInput, UnknownEnumValueIsKeptAsUnknownField)
{
    const struct {
        const char* what;
        const Message& prototype;
        std::string bytes;
        int fieldNumber;
        uint64_t value;
    } cases[] = {
        {"repeated BrickData.type = 5", BrickData::default_instance(), Bytes({0x20, 0x05}), 4, 5},
        {"optional ChainID.backend_type = 9", ChainID::default_instance(), Bytes({0x28, 0x09}), 5, 9},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // New() on the default instance gives a fresh empty message of that type, so one loop
        // serves both types.
        const std::unique_ptr<Message> message(c.prototype.New());
        ASSERT_TRUE(message->ParseFromString(c.bytes));
        const auto& unknown = message->GetReflection()->GetUnknownFields(*message);
        // The number comes back as one unknown varint field under its original field number.
        ASSERT_EQ(1, unknown.field_count());
        EXPECT_EQ(c.fieldNumber, unknown.field(0).number());
        EXPECT_EQ(UnknownField::TYPE_VARINT, unknown.field(0).type());
        EXPECT_EQ(c.value, unknown.field(0).varint());
        // Serialising writes the unknown field back byte for byte.
        EXPECT_EQ(c.bytes, message->SerializeAsString());
    }
    BrickData brick;
    ASSERT_TRUE(brick.ParseFromString(Bytes({0x20, 0x05})));
    // The unknown value is not in the list, so type_size stays 0.
    EXPECT_EQ(0, brick.type_size());
    ChainID chain;
    ASSERT_TRUE(chain.ParseFromString(Bytes({0x28, 0x09})));
    // The field is not marked present, so the getter returns the default FileSpace.
    EXPECT_FALSE(chain.has_backend_type());
    EXPECT_EQ(FileSpace, chain.backend_type());
}

}  // namespace
