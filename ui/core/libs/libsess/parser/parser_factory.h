#pragma once
// Picks a session's parser by its own self-description; one parser per kind,
// made with the first session of that kind and shared by the later ones.
#include <libsess/parser/proto_parser.h>

#include <memory>
#include <vector>

namespace zorvane::libsess::parser {

class parser_factory_t {
public:
    class parser_info_t {
    public:
        virtual ~parser_info_t() = default;
        int protocol = 0;
        int proto = 0;
        std::shared_ptr<proto_parser_t> parser;
    };

    virtual ~parser_factory_t() = default;

    // Leaves `out` empty when no parser fits the session.
    void create_parser(const sess_ptr_t& rec, const std::shared_ptr<complete_handlers_t>& handlers,
                       const std::shared_ptr<events::event_mng_t>& event_mng, std::shared_ptr<proto_parser_t>& out);

private:
    std::vector<parser_info_t> parsers;
};

}  // namespace zorvane::libsess::parser
