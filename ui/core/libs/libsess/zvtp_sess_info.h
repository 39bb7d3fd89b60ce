#pragma once
#include <libpkt/proto/common/common.pb.h>
#include <libsess/session/sess_cfg.h>

namespace zorvane::libsess {

// What a program tells its peer about itself in the session handshake.
// `proto` also picks the message set (parser) of the session.
class zvtp_sess_info_t : public session::sess_info_t {
public:
    int platform = 0;
    int proto = 0;
    int service_type = 0;
    libpkt::data::version_t version;

    zvtp_sess_info_t() = default;
    zvtp_sess_info_t(int platform_, int proto_, int service_type_, unsigned a, unsigned b, unsigned c, unsigned d)
        : platform(platform_), proto(proto_), service_type(service_type_)
    {
        set_version(a, b, c, d);
    }

    void set_version(unsigned a, unsigned b, unsigned c, unsigned d)
    {
        version.set_major(a);
        version.set_minor(b);
        version.set_build(c);
        version.set_revision(d);
    }

    void clone(std::shared_ptr<session::sess_info_t>& out) const override
    {
        out = std::make_shared<zvtp_sess_info_t>(*this);
    }
};

}  // namespace zorvane::libsess
