#pragma once
// A DNS message read in place: the header, and for each question and answer its fixed
// fields and where its data lies in the caller's bytes. Names are decoded, pointers
// followed, into one buffer that the view keeps from message to message, so a loop that
// reuses one view allocates only while its vectors and that buffer still grow. The
// view points into the message: the bytes must outlive every use of it.
#include <libproto/dns/dns_pkt.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zorvane::libproto::dns {

// Where a view's names are decoded: grows to the largest message seen, then only reused.
class name_buffer_t {
public:
    // Room for `n` more bytes after those kept; valid until the next call.
    std::uint8_t* room(std::size_t n)
    {
        if (bytes_.size() - used_ < n)
            bytes_.resize(std::max(2 * bytes_.size(), used_ + n));
        return bytes_.data() + used_;
    }
    void keep(std::size_t n) { used_ += static_cast<std::uint32_t>(n); }
    std::uint32_t size() const { return used_; }
    const std::uint8_t* data() const { return bytes_.data(); }
    void clear() { used_ = 0; }

private:
    std::vector<std::uint8_t> bytes_;
    std::uint32_t used_ = 0;
};

// One decoded name in the view's buffer: its labels uncompressed, each behind its
// length byte, without the closing zero; the root name is empty.
struct name_ref_t {
    std::uint32_t offset = 0;
    std::uint16_t size = 0;
};

struct question_view_t {
    name_ref_t name;
    std::uint16_t qtype = 0;
    std::uint16_t qclass = 0;
};

struct record_view_t {
    name_ref_t name;
    std::uint16_t type = 0;
    std::uint16_t rr_class = 0;
    std::uint32_t ttl = 0;
    std::uint16_t rdlength = 0;
    bool has_target = false;    // CNAME only: the data reads as a name that ends with it
    std::uint32_t rdata = 0;    // offset of the record data in the message
    std::uint32_t address = 0;  // A only, host order
    name_ref_t target;          // CNAME only, when `has_target`
};

class message_view_t {
public:
    header_t header;
    std::vector<question_view_t> questions;
    std::vector<record_view_t> answers;  // responses only

    bool is_response() const { return (header.flags & 0x8000) != 0; }
    unsigned rcode() const { return header.flags & 0x000F; }

    const std::uint8_t* data() const { return data_; }
    std::uint32_t length() const { return length_; }
    const std::uint8_t* rdata(const record_view_t& r) const { return data_ + r.rdata; }

    // The name's labels, each behind its length byte (length bytes are 1 to 63, so
    // folding ASCII case over the whole of it touches only label bytes).
    std::string_view wire(const name_ref_t& n) const
    {
        return {reinterpret_cast<const char*>(names_.data()) + n.offset, n.size};
    }
    // The labels joined by ".", as `name_info_t::name` holds them.
    std::string text(const name_ref_t& n) const;
    void text(const name_ref_t& n, std::string& out) const;
    // Appends the name to `out` as the parser's message objects hold it.
    void name_info(const name_ref_t& n, name_info_t& out) const;

    // Holds no message; keeps what it allocated.
    void clear();

private:
    friend class parser_t;

    const std::uint8_t* data_ = nullptr;
    std::uint32_t length_ = 0;
    name_buffer_t names_;
};

// Compares two names of views without regard to ASCII case.
bool same_name(std::string_view a, std::string_view b);

}  // namespace zorvane::libproto::dns
