// One guess against a stolen record, on one core: the earlier verifier
// HMAC-SHA1(key, SHA-1(fixed salt | guess)), and SCRAM's StoredKey.
#include <libtools/ssl/hmac.h>
#include <libtools/ssl/scram.h>

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>

#include <benchmark/benchmark.h>

#include <string>

namespace {

namespace ssl = zorvane::libtools::ssl;

// Each n gives a different string (7 gives "guess-7"), so no iteration repeats the work of the one
// before.
std::string guess_of(std::int64_t n) { return "guess-" + std::to_string(n); }

void BM_guess_against_the_earlier_verifier(benchmark::State& state)
{
    // Enrolment runs before the loop and so stays out of the measured time.
    std::string verifier, key;
    ssl::hmac_generate("right horse", verifier, key);
    std::int64_t n = 0;
    for (auto _ : state) {
        // The literal is read as a C string, so a zero byte in the salt would cut it short.
        const std::string g = "\x01\x02\x03\x04" + guess_of(n++);
        unsigned char digest[SHA_DIGEST_LENGTH];
        SHA1(reinterpret_cast<const unsigned char*>(g.data()), g.size(), digest);
        std::string out;
        ssl::hmac_digest(key, std::string(reinterpret_cast<const char*>(digest), sizeof digest), out);
        // Keeps the compiler from dropping the comparison as an unused result.
        benchmark::DoNotOptimize(out == verifier);
    }
    // kIsRate divides the count by the elapsed time: 500 guesses in 2 s show as 250.
    state.counters["guesses_per_s"] = benchmark::Counter(double(n), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_guess_against_the_earlier_verifier);

void BM_guess_against_the_scram_record(benchmark::State& state)
{
    ssl::scram::credential_t stored;
    ssl::scram::make_credential("right horse", stored);
    std::int64_t n = 0;
    for (auto _ : state) {
        std::string salted;
        // Salt and iteration count come from the stored record, so each guess costs what that
        // record demands.
        ssl::scram::salted_password(guess_of(n++), stored.salt, stored.iterations, salted);
        ssl::scram::credential_t c;
        ssl::scram::credential_from_salted(salted, stored.salt, stored.iterations, c);
        benchmark::DoNotOptimize(c.stored_key == stored.stored_key);
    }
    state.counters["guesses_per_s"] = benchmark::Counter(double(n), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_guess_against_the_scram_record)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
