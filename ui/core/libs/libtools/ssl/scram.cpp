/*
 * Runs both sides of a password sign-in by SCRAM-SHA-256 with channel binding, and derives the
 * credential that the service stores. The service sends its challenge, client_t::answer turns it
 * and a secret into two messages, server_t::verify checks them and returns a signature, and
 * client_t::verify checks that signature. Each side composes the same auth message from what it
 * holds, so a difference in nonce, salt, rounds or certificate makes the exchange fail. The client
 * has to answer before its verify can succeed, and a server_t serves one reply.
 */
#include <libtools/ssl/scram.h>

#include <libtools/base64/base64.h>
#include <libtools/ssl/rand.h>
#include <libtools/ssl/sign_in.h>

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>

#include <cctype>
#include <utility>
#include <vector>

namespace zorvane::libtools::ssl::scram {

namespace {

// Opens the client's first message and also starts the data behind the c= attribute. The array
// size counts the terminator, hence the sizeof minus 1 where the prefix is compared and cut off.
constexpr char gs2_header[] = "p=tls-server-end-point,,";

bool hmac256(const std::string& key, const std::string& data, std::string& out)
{
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (key.empty() ||
        HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
             reinterpret_cast<const unsigned char*>(data.data()), data.size(), md, &length) == nullptr ||
        length != key_size)
        return false;
    out.assign(reinterpret_cast<const char*>(md), length);
    return true;
}

std::string sha256(const std::string& data)
{
    unsigned char md[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), md);
    return std::string(reinterpret_cast<const char*>(md), sizeof md);
}

std::string xor_of(const std::string& a, const std::string& b)
{
    // The result is as long as a. Both uses pass two 32-byte values: client key with signature
    // gives the proof, and proof with the same signature gives the client key back.
    std::string out(a.size(), '\0');
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i)
        out[i] = static_cast<char>(a[i] ^ b[i]);
    return out;
}

// printable = %x21-2B / %x2D-7E: no comma, nothing outside visible ASCII.
bool printable(const std::string& s)
{
    if (s.empty())
        return false;
    for (const char c : s) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x21 || u > 0x7e || u == ',')
            return false;
    }
    return true;
}

// saslname: UTF-8 without ',' and '=', except as "=2C" and "=3D".
bool saslname(const std::string& s)
{
    if (s.empty())
        return false;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        if (c == ',' || c == '\0')
            return false;
        if (c == '=') {
            // Near the end of the text substr returns fewer than two characters, so a trailing "="
            // or "=2" is refused. The skip of 2 and the loop's own step pass over the whole
            // escape.
            const std::string esc = s.substr(i + 1, 2);
            if (esc != "2C" && esc != "3D")
                return false;
            i += 2;
        }
    }
    return true;
}

// The attributes of a message, in order, each "x=value" with a one-letter name.
bool split(const std::string& message, std::vector<std::pair<char, std::string>>& out)
{
    if (message.empty() || message.size() > max_message_size)
        return false;
    std::size_t at = 0;
    while (true) {
        const std::size_t comma = message.find(',', at);
        const std::string part = message.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
        // Only the second character has to be '=', so base64 padding in a value survives: "s=QQ=="
        // gives 's' and "QQ==". A trailing comma leaves an empty part and fails, while an empty
        // value such as "s=" passes and is left to the caller.
        if (part.size() < 2 || part[1] != '=' || !std::isalpha(static_cast<unsigned char>(part[0])))
            return false;
        out.emplace_back(part[0], part.substr(2));
        if (comma == std::string::npos)
            return true;
        at = comma + 1;
    }
}

// Exactly these attributes in this order, none other.
bool take(const std::string& message, const std::string& names, std::vector<std::string>& values)
{
    std::vector<std::pair<char, std::string>> attrs;
    if (!split(message, attrs) || attrs.size() != names.size())
        return false;
    // Values are appended in the order of names, so callers start with an empty vector and index
    // it by position: "rsi" puts the nonce in v[0], the salt in v[1] and the rounds in v[2].
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (attrs[i].first != names[i])
            return false;
        values.push_back(attrs[i].second);
    }
    return true;
}

bool parse_iterations(const std::string& text, std::uint32_t& out)
{
    // Nine digits reach at most 999999999, which fits 32 bits, so the loop cannot overflow.
    // Refusing a leading zero leaves one spelling for each number, which matters because the
    // client signs the text as received while the server rebuilds it with to_string.
    if (text.empty() || text.size() > 9 || text[0] == '0')
        return false;
    std::uint32_t v = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return false;
        v = v * 10 + static_cast<std::uint32_t>(c - '0');
    }
    out = v;
    return true;
}

std::string channel_attr(const std::string& binding) { return base64::encode(std::string(gs2_header) + binding); }

}  // namespace

bool salted_password(const std::string& password, const std::string& salt, std::uint32_t iterations, std::string& out)
{
    // The upper limit on iterations also keeps the cast to int below within range.
    if (password.empty() || salt.empty() || iterations < min_iterations || iterations > max_iterations)
        return false;
    unsigned char key[key_size];
    if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                          reinterpret_cast<const unsigned char*>(salt.data()), static_cast<int>(salt.size()),
                          static_cast<int>(iterations), EVP_sha256(), sizeof key, key) != 1)
        return false;
    out.assign(reinterpret_cast<const char*>(key), sizeof key);
    return true;
}

bool credential_from_salted(const std::string& salted, const std::string& salt, std::uint32_t iterations,
                            credential_t& out)
{
    std::string client_key, server_key;
    // The client key is dropped and just its hash is stored, which is enough for server_t::verify
    // to recognise the key it recovers from a proof. Salt and iterations are only recorded here,
    // so they must be the ones that salted was derived with.
    if (salted.size() != key_size || !hmac256(salted, "Client Key", client_key) ||
        !hmac256(salted, "Server Key", server_key))
        return false;
    out.salt = salt;
    out.iterations = iterations;
    out.stored_key = sha256(client_key);
    out.server_key = server_key;
    return true;
}

bool make_credential(const std::string& password, credential_t& out, std::uint32_t iterations)
{
    std::string salt, salted;
    // Each step feeds the next, and out is written in the last one alone, so a failure leaves it
    // untouched.
    return rand_bytes(salt, salt_size) && salted_password(password, salt, iterations, salted) &&
           credential_from_salted(salted, salt, iterations, out);
}

bool is_valid(const credential_t& c)
{
    // Salts of 16 to 64 bytes are accepted, wider than the 32 that make_credential draws.
    return c.salt.size() >= 16 && c.salt.size() <= 64 && c.iterations >= min_iterations &&
           c.iterations <= max_iterations && c.stored_key.size() == key_size && c.server_key.size() == key_size;
}

std::string cert_binding(const std::string& hex)
{
    std::string raw;
    // Holds the first digit of a pair, or -1 between pairs. For "4F" it becomes 4, then F adds 15
    // and the byte is 4 * 16 + 15 = 79. An odd number of digits leaves it set at the end, which
    // yields the empty result.
    int high = -1;
    for (const char c : hex) {
        if (c == ':' || c == ' ')
            continue;
        const int v = std::isdigit(static_cast<unsigned char>(c)) ? c - '0'
                      : (c >= 'a' && c <= 'f')                    ? c - 'a' + 10
                      : (c >= 'A' && c <= 'F')                    ? c - 'A' + 10
                                                                  : -1;
        if (v < 0)
            return {};
        if (high < 0) {
            high = v;
        } else {
            raw += static_cast<char>(high * 16 + v);
            high = -1;
        }
    }
    return high < 0 && raw.size() == SHA256_DIGEST_LENGTH ? raw : std::string();
}

bool make_nonce(std::string& out)
{
    std::string bytes;
    if (!rand_bytes(bytes, nonce_size))
        return false;
    // The 24 bytes divide evenly by 3, so standard base64 gives 32 characters with no padding and
    // no comma, which fits the printable check.
    out = base64::encode(bytes);
    return true;
}

client_t::client_t(std::string binding) : binding_(std::move(binding)) {}

bool client_t::answer(const std::string& challenge, const std::string& password, const std::string& known_salt,
                      std::uint32_t known_iterations, const std::string& known_salted, std::string& client_first,
                      std::string& client_final)
{
    std::vector<std::string> v;
    std::uint32_t iterations = 0;
    std::string nonce;
    // The order matters: v may be indexed only after take has succeeded, and a nonce is drawn only
    // for a challenge that passed the other checks.
    if (binding_.empty() || !take(challenge, "rsi", v) || !printable(v[0]) || !parse_iterations(v[2], iterations) ||
        iterations < min_iterations || iterations > max_iterations || !make_nonce(nonce))
        return false;
    const std::string salt = base64::decode(v[1]);
    if (salt.empty())
        return false;
    std::string salted;
    // A given password wins over the saved key. The saved key depends on salt and rounds, so it
    // can serve only while the service still uses the same two.
    if (!password.empty()) {
        if (!salted_password(password, salt, iterations, salted))
            return false;
    } else if (!known_salted.empty() && known_salt == salt && known_iterations == iterations) {
        salted = known_salted;
    } else {
        return false;
    }
    const std::string first_bare = std::string("n=") + user_name + ",r=" + nonce;
    // Rebuilds the message as the server will, with the client's nonce in front and the salt and
    // rounds copied as received. A challenge "r=S,s=QQ==,i=100000" and client nonce "C" give
    // "r=CS,s=QQ==,i=100000".
    const std::string server_first = "r=" + nonce + v[0] + ",s=" + v[1] + ",i=" + v[2];
    const std::string without_proof = "c=" + channel_attr(binding_) + ",r=" + nonce + v[0];
    const std::string auth_message = first_bare + "," + server_first + "," + without_proof;
    std::string client_key, server_key, signature, server_signature;
    if (!hmac256(salted, "Client Key", client_key) || !hmac256(salted, "Server Key", server_key) ||
        !hmac256(sha256(client_key), auth_message, signature) || !hmac256(server_key, auth_message, server_signature))
        return false;
    client_first = gs2_header + first_bare;
    // The client key is sent masked by a signature made with its own hash. The server holds that
    // hash, so it can compute the same signature and remove the mask.
    client_final = without_proof + ",p=" + base64::encode(xor_of(client_key, signature));
    // Stored only once everything has succeeded, so a failed answer keeps the results of an
    // earlier one.
    salt_ = salt;
    iterations_ = iterations;
    salted_ = salted;
    server_signature_ = server_signature;
    return true;
}

bool client_t::verify(const std::string& server_final) const
{
    std::vector<std::string> v;
    // An empty signature means that no answer has succeeded yet, so there is nothing to compare
    // with.
    return !server_signature_.empty() && take(server_final, "v", v) &&
           same_bytes(base64::decode(v[0]), server_signature_);
}

server_t::server_t(credential_t credential, std::string binding, std::string server_nonce)
    : credential_(std::move(credential)), binding_(std::move(binding)), server_nonce_(std::move(server_nonce))
{}

std::string server_t::challenge() const
{
    // The client's nonce is not known yet, so this carries the server's half alone; verify puts
    // the client's half in front.
    return "r=" + server_nonce_ + ",s=" + base64::encode(credential_.salt) +
           ",i=" + std::to_string(credential_.iterations);
}

bool server_t::verify(const std::string& client_first, const std::string& client_final, std::string& server_final)
{
    // One reply per exchange: a second one is a replay, right or wrong.
    if (done_)
        return false;
    done_ = true;
    if (binding_.empty() || !printable(server_nonce_) || !is_valid(credential_) ||
        client_first.compare(0, sizeof gs2_header - 1, gs2_header) != 0)
        return false;
    // The prefix matched above, so client_first is at least that long and substr cannot throw.
    const std::string first_bare = client_first.substr(sizeof gs2_header - 1);
    std::vector<std::string> f;
    if (!take(first_bare, "nr", f) || !saslname(f[0]) || !printable(f[1]))
        return false;
    const std::string nonce = f[1] + server_nonce_;
    const std::string server_first =
        "r=" + nonce + ",s=" + base64::encode(credential_.salt) + ",i=" + std::to_string(credential_.iterations);
    std::vector<std::string> v;
    // The final message must repeat the joined nonce and the same header and certificate digest
    // that this side encodes.
    if (!take(client_final, "crp", v) || v[0] != channel_attr(binding_) || !same_bytes(v[1], nonce))
        return false;
    const std::string proof = base64::decode(v[2]);
    if (proof.size() != key_size)
        return false;
    // take has shown that p comes last, and no value can contain a comma, so this cuts exactly the
    // proof and leaves the text that the client signed.
    const std::string without_proof = client_final.substr(0, client_final.rfind(",p="));
    const std::string auth_message = first_bare + "," + server_first + "," + without_proof;
    std::string signature, server_signature;
    if (!hmac256(credential_.stored_key, auth_message, signature))
        return false;
    // Removes the mask from the proof. A wrong password gives a different key whose hash misses
    // stored_key, and the server's signature is computed only after that test has passed.
    const std::string client_key = xor_of(proof, signature);
    if (!same_bytes(sha256(client_key), credential_.stored_key) ||
        !hmac256(credential_.server_key, auth_message, server_signature))
        return false;
    server_final = "v=" + base64::encode(server_signature);
    return true;
}

}  // namespace zorvane::libtools::ssl::scram
