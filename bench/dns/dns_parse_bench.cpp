// Parses one corpus of typical resolver replies with libproto::dns (in place, and into
// message objects) and with the C library's ns_initparse/ns_parserr; items per second is
// messages per second, and each of ours is printed as a ratio to the C library's.
#include <libproto/dns/parser.h>

#include <benchmark/benchmark.h>

#include <arpa/nameser.h>
#include <resolv.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace {

using bytes_t = std::vector<std::uint8_t>;

// Writes the high byte first, as DNS requires, and drops anything above 16 bits.
void put16(bytes_t& b, unsigned v)
{
    b.push_back(std::uint8_t(v >> 8));
    b.push_back(std::uint8_t(v));
}

void put_name(bytes_t& b, const std::string& dotted)
{
    std::size_t start = 0;
    while (start < dotted.size()) {
        auto dot = dotted.find('.', start);
        // The last label has no dot after it, so the end of the string stands in for one; start
        // then passes the end and the loop stops.
        if (dot == std::string::npos)
            dot = dotted.size();
        b.push_back(std::uint8_t(dot - start));
        b.insert(b.end(), dotted.begin() + start, dotted.begin() + dot);
        start = dot + 1;
    }
    b.push_back(0);
}

// Returns the offset of the record data, for names that point into it.
unsigned put_rr(bytes_t& b, const bytes_t& owner, unsigned type, const bytes_t& rdata)
{
    // The owner must already be in wire form, either a written-out name or a two-byte pointer.
    b.insert(b.end(), owner.begin(), owner.end());
    put16(b, type);
    put16(b, 1);
    // The time to live is a 32-bit field, written as two halves: 0 and 300 make 300 seconds.
    put16(b, 0);
    put16(b, 300);
    put16(b, unsigned(rdata.size()));
    const auto at = unsigned(b.size());
    b.insert(b.end(), rdata.begin(), rdata.end());
    return at;
}

// A compression pointer: two set bits, then a 14-bit offset from the start of the message, which
// must be below 0x4000. Offset 300, or 0x12C, gives C1 2C.
bytes_t ptr(unsigned offset) { return {std::uint8_t(0xC0 | (offset >> 8)), std::uint8_t(offset)}; }

// Writes the 12-byte header and the one question. The answer count is fixed here and nothing
// corrects it later, so the caller must append exactly ancount records.
bytes_t reply(const std::string& qname, unsigned qtype, unsigned rcode, unsigned ancount)
{
    bytes_t b;
    put16(b, 0xBEEF);
    // The flags of a recursive resolver's reply, with the response code in the low four bits: code
    // 3 gives 0x8183.
    put16(b, 0x8180 | rcode);
    put16(b, 1);
    put16(b, ancount);
    put16(b, 0);
    put16(b, 0);
    put_name(b, qname);
    put16(b, qtype);
    put16(b, 1);
    return b;
}

// Points to offset 12, where the question's name starts right after the header. It holds for each
// message made by reply.
const bytes_t to_question = {0xC0, 0x0C};

std::vector<bytes_t> make_corpus()
{
    std::vector<bytes_t> corpus;
    {
        auto b = reply("www.example.com", 1, 0, 1);
        put_rr(b, to_question, 1, {93, 184, 216, 34});
        corpus.push_back(b);
    }
    {
        // CNAME chain of two, then four A records, as CDN names answer
        auto b = reply("static.news.example.org", 1, 0, 6);
        bytes_t target;
        put_name(target, "static.news.example.org.cdn.example.net");
        // The data of a CNAME is the target name itself, so the returned offset can serve as the
        // owner of the next record. The two aliases and four addresses make up the six answers
        // announced.
        const unsigned first = put_rr(b, to_question, 5, target);
        bytes_t edge;
        put_name(edge, "e1234.a.cdnedge.example.net");
        const unsigned second = put_rr(b, ptr(first), 5, edge);
        for (std::uint8_t i = 1; i <= 4; ++i)
            put_rr(b, ptr(second), 1, {23, 45, 67, i});
        corpus.push_back(b);
    }
    {
        auto b = reply("ipv6.example.com", 28, 0, 2);
        put_rr(b, to_question, 28, {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1});
        put_rr(b, to_question, 28, {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2});
        corpus.push_back(b);
    }
    {
        auto b = reply("example.org", 15, 0, 2);
        // Mail exchanger data: a two-byte preference of 10, the label "mx1", then a pointer to the
        // question's name, which together read mx1.example.org.
        put_rr(b, to_question, 15, {0, 10, 3, 'm', 'x', '1', 0xC0, 0x0C});
        put_rr(b, to_question, 15, {0, 20, 3, 'm', 'x', '2', 0xC0, 0x0C});
        corpus.push_back(b);
    }
    // A name that does not exist: code 3 and no answer records, so the parsers also meet an empty
    // answer section.
    corpus.push_back(reply("missing.example.com", 1, 3, 0));
    return corpus;
}

const std::vector<bytes_t>& corpus()
{
    static const std::vector<bytes_t> c = make_corpus();
    return c;
}

// In place, one view for every message: what the service's DNS pull does.
void bm_libproto_dns(benchmark::State& state)
{
    zorvane::libproto::dns::parser_t parser;
    // Declared outside the loop so that one view is reused for all messages instead of being built
    // for each.
    zorvane::libproto::dns::message_view_t view;
    std::size_t answers = 0;
    for (auto _ : state) {
        for (const auto& m : corpus()) {
            // A rejected message ends the benchmark with an error, so a reported rate never
            // includes messages that failed to parse.
            if (!parser.parse(m.data(), std::uint32_t(m.size()), view)) {
                state.SkipWithError("corpus message rejected");
                return;
            }
            answers += view.answers.size();
        }
    }
    // The total is used here so that the compiler cannot drop the parsing as having no effect. One
    // pass over the corpus adds 11 answers.
    benchmark::DoNotOptimize(answers);
    state.SetItemsProcessed(std::int64_t(state.iterations() * corpus().size()));
}

// Into message objects: every name and label a string of its own.
void bm_libproto_dns_objects(benchmark::State& state)
{
    zorvane::libproto::dns::parser_t parser;
    std::size_t answers = 0;
    for (auto _ : state) {
        for (const auto& m : corpus()) {
            // A new pointer for each message, so the timing includes both making the objects and
            // freeing them.
            std::shared_ptr<zorvane::libproto::dns::dns_request_t> out;
            if (!parser.parse(m, out)) {
                state.SkipWithError("corpus message rejected");
                return;
            }
            // The cast is unchecked and relies on the corpus: each message has the response bit
            // set by reply, so the parser's object is a reply.
            answers += static_cast<zorvane::libproto::dns::dns_reply_t&>(*out).answers.size();
        }
    }
    benchmark::DoNotOptimize(answers);
    state.SetItemsProcessed(std::int64_t(state.iterations() * corpus().size()));
}

void bm_libresolv_ns_parserr(benchmark::State& state)
{
    std::size_t answers = 0;
    for (auto _ : state) {
        for (const auto& m : corpus()) {
            // The handle keeps pointers into the message and does not copy it, so the corpus must
            // stay in place while records are read.
            ns_msg handle;
            if (ns_initparse(m.data(), int(m.size()), &handle) != 0) {
                state.SkipWithError("corpus message rejected");
                return;
            }
            // the question and every answer, owner names expanded, as our parser does
            for (ns_sect sect : {ns_s_qd, ns_s_an}) {
                const int count = ns_msg_count(handle, sect);
                for (int i = 0; i < count; ++i) {
                    ns_rr rr;
                    if (ns_parserr(&handle, sect, i, &rr) != 0) {
                        state.SkipWithError("record rejected");
                        return;
                    }
                    // Adds up data lengths, not answers; the sum only gives the loop a result that
                    // has to be kept.
                    answers += ns_rr_rdlen(rr);
                }
            }
        }
    }
    benchmark::DoNotOptimize(answers);
    state.SetItemsProcessed(std::int64_t(state.iterations() * corpus().size()));
}

// Keeps each benchmark's messages per second for the ratios printed after the table.
class rates_reporter_t : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> rates;

    void ReportRuns(const std::vector<Run>& runs) override
    {
        // Prints the usual table first; the override only adds the collecting of rates.
        ConsoleReporter::ReportRuns(runs);
        for (const auto& r : runs) {
            // The library fills this counter from SetItemsProcessed. Runs without it leave no
            // entry, and main then prints no ratio for them.
            auto it = r.counters.find("items_per_second");
            // With repetitions the median, reported after the runs, has the last word.
            if (it != r.counters.end() && (r.run_type == Run::RT_Iteration || r.aggregate_name == "median"))
                rates[r.run_name.function_name] = it->second;
        }
    }
};

}  // namespace

BENCHMARK(bm_libproto_dns);
BENCHMARK(bm_libproto_dns_objects);
BENCHMARK(bm_libresolv_ns_parserr);

// The custom reporter must be passed to the run, as the ratios are worked out from what it has
// collected. The names looked up are the benchmark functions' own, so renaming a function means
// changing its string here.
int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    rates_reporter_t reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const auto libc = reporter.rates.find("bm_libresolv_ns_parserr");
    // A filter on the command line may leave out the C library's run; without its rate there is
    // nothing to divide by and no ratios are printed.
    if (libc != reporter.rates.end() && libc->second > 0) {
        std::printf("\n");
        // A ratio above 1 means ours is faster: 6 million messages a second against 3 million
        // prints 2.00.
        for (const char* ours : {"bm_libproto_dns", "bm_libproto_dns_objects"}) {
            const auto it = reporter.rates.find(ours);
            if (it != reporter.rates.end())
                std::printf("%s: %.2f M/s, libc ns_parserr %.2f M/s, ratio %.2f\n", ours, it->second / 1e6,
                            libc->second / 1e6, it->second / libc->second);
        }
    }
    benchmark::Shutdown();
    return 0;
}
