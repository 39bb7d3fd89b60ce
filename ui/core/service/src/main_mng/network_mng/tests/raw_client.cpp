// A client of the service for the tests that must close its TCP connection
// itself, the way a hostile local program would: TLS and the frames by hand,
// no session library. Driven by lines on stdin, reporting on stdout.
//   raw_client <port>   connects to 127.0.0.1:<port>, authorizes as a console,
//                       sends a sign-in reply and a settings change that turns
//                       remote access on, reports "sent";
//   close               closes the socket without a word (no TLS shutdown),
//                       reports "closed"; the process stays until stdin ends.
#include <libpkt/proto/network/network.pb.h>
#include <libsess/parser/zvtp/zvtp_parser.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>

#include <iostream>
#include <string>

namespace {

using namespace zorvane;
namespace p = libpkt::proto;
using stream_t = boost::asio::ssl::stream<boost::asio::ip::tcp::socket>;

std::string frame_of(int type, const google::protobuf::MessageLite& msg)
{
    p::zvtp_pkt_t pkt;
    pkt.set_type(static_cast<p::zvtp_pkt_t::pkt_type_e>(type));
    msg.SerializeToString(pkt.mutable_payload());
    if (libsess::parser::zvtp::zvtp_parser_t::is_compressed_type(type))
        libsess::parser::zvtp::zvtp_parser_t::compress_payload(pkt);
    std::string frame;
    libsess::parser::zvtp::zvtp_parser_t::frame_packet(pkt, frame);
    return frame;
}

bool read_frame(stream_t& s)
{
    unsigned char h[5];
    boost::system::error_code ec;
    boost::asio::read(s, boost::asio::buffer(h), ec);
    if (ec)
        return false;
    std::string body(h[1] | h[2] << 8 | h[3] << 16 | std::size_t(h[4]) << 24, '\0');
    boost::asio::read(s, boost::asio::buffer(body), ec);
    return !ec;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::cerr << "usage: " << argv[0] << " <port>\n";
        return 2;
    }
    boost::asio::io_context io;
    boost::asio::ssl::context ctx(boost::asio::ssl::context::tls_client);
    ctx.set_verify_mode(boost::asio::ssl::verify_none);
    stream_t s(io, ctx);
    boost::system::error_code ec;
    s.lowest_layer().connect(
        {boost::asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(std::stoi(argv[1]))}, ec);
    if (ec || (s.handshake(stream_t::client, ec), ec) || !read_frame(s)) {
        std::cout << "failed" << std::endl;
        return 1;
    }
    p::auth_request_t auth;
    auth.mutable_service()->set_type(libpkt::data::service_type_t::service_console_k);
    auth.mutable_platform()->set_type(libpkt::data::platform_type_t::platform_windows_k);
    auth.mutable_proto()->set_type(libpkt::data::proto_type_t::proto_console_k);
    boost::asio::write(s, boost::asio::buffer(frame_of(2, auth)), ec);
    if (ec || !read_frame(s)) {
        std::cout << "failed" << std::endl;
        return 1;
    }
    p::session_auth_invite_reply_t sign_in;
    sign_in.set_password("");
    p::service_settings_modify_request_t take_over;
    take_over.set_request_id(1);
    take_over.mutable_settings()->set_remote_access(libpkt::data::ctrl_service_settings_t::enabled_k);
    take_over.mutable_settings()->set_password("pwned");
    boost::asio::write(s, boost::asio::buffer(frame_of(11, sign_in) + frame_of(183, take_over)), ec);
    std::cout << (ec ? "failed" : "sent") << std::endl;

    std::string line;
    while (std::getline(std::cin, line)) {
        if (line == "close") {
            // Whatever came in unread would turn the close into a reset.
            std::string rest(s.lowest_layer().available(ec), '\0');
            if (!rest.empty())
                boost::asio::read(s.next_layer(), boost::asio::buffer(rest), ec);
            s.lowest_layer().close(ec);
            std::cout << "closed" << std::endl;
        } else if (line == "quit") {
            break;
        }
    }
    return 0;
}
