// The codec against the protocol-buffers library itself: a message of the same
// two fields, built at run time, must read our bytes and write bytes we read.
#include <libtools/ssl/sized_buffer.h>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>
#include <google/protobuf/dynamic_message.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace pb = google::protobuf;
using zorvane::libtools::ssl::sized_buffer_t;

namespace {

// Describes the message in code and has the library build it at run time, so the test needs no
// generated message classes. The field numbers and types set here are the format that the codec
// has to match.
class sized_buffer_wire : public ::testing::Test {
protected:
    void SetUp() override
    {
        pb::FileDescriptorProto file;
        file.set_name("sized_buffer_wire.proto");
        // In proto2 a field that has been set is written even when it is zero or empty. The
        // byte-for-byte comparison relies on this, because the codec writes both fields for {0,
        // ""} too.
        file.set_syntax("proto2");
        auto* msg = file.add_message_type();
        msg->set_name("sized_buffer_t");
        auto* size = msg->add_field();
        size->set_name("size");
        size->set_number(1);
        size->set_label(pb::FieldDescriptorProto::LABEL_OPTIONAL);
        size->set_type(pb::FieldDescriptorProto::TYPE_UINT32);
        auto* data = msg->add_field();
        data->set_name("data");
        data->set_number(2);
        data->set_label(pb::FieldDescriptorProto::LABEL_OPTIONAL);
        data->set_type(pb::FieldDescriptorProto::TYPE_BYTES);
        // BuildFile returns null when the description is not valid, and without the type the tests
        // could not make a message.
        ASSERT_NE(pool.BuildFile(file), nullptr);
        type_ = pool.FindMessageTypeByName("sized_buffer_t");
        ASSERT_NE(type_, nullptr);
    }

    // The prototype belongs to the factory, while New returns a message that the caller owns. Such
    // messages must be gone before the factory is.
    std::unique_ptr<pb::Message> make() { return std::unique_ptr<pb::Message>(factory_.GetPrototype(type_)->New()); }

    // Declared ahead of the factory so that it is destroyed after it, since the factory's message
    // types refer to the descriptors kept here.
    pb::DescriptorPool pool;
    pb::DynamicMessageFactory factory_;
    const pb::Descriptor* type_ = nullptr;
};

TEST_F(sized_buffer_wire, library_and_codec_agree)
{
    // The values sit at the edges of the format: 127 is the largest size in one varint byte,
    // 0xffffffff takes five, and the data lengths need one, two or three bytes.
    const sized_buffer_t cases[] = {
        {0, ""},
        {1, std::string(1, '\0')},
        {300, "ab"},
        {0xffffffffu, std::string(200, '\xff')},
        {127, std::string(70000, 'z')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        // Ours into the library.
        auto msg = make();
        ASSERT_TRUE(msg->ParseFromString(c.serialize()));
        const auto* refl = msg->GetReflection();
        EXPECT_EQ(refl->GetUInt32(*msg, type_->FindFieldByNumber(1)), c.size);
        EXPECT_EQ(refl->GetString(*msg, type_->FindFieldByNumber(2)), c.data);

        // The library's into ours, and byte-identical when both fields are set.
        const std::string wire = msg->SerializeAsString();
        // Parsing marked both fields as present, so the library writes both again, in field-number
        // order.
        EXPECT_EQ(wire, c.serialize());
        sized_buffer_t back;
        ASSERT_TRUE(back.parse(wire));
        EXPECT_EQ(back, c);
    }
}

TEST_F(sized_buffer_wire, absent_fields_read_as_defaults)
{
    auto msg = make();
    // The size is left unset and so does not appear on the wire at all. The codec has to read it
    // as 0 and not keep the 5 that the record held before.
    msg->GetReflection()->SetString(msg.get(), type_->FindFieldByNumber(2), "only data");
    sized_buffer_t back{5, "x"};
    ASSERT_TRUE(back.parse(msg->SerializeAsString()));
    EXPECT_EQ(back, (sized_buffer_t{0, "only data"}));
}

}  // namespace
