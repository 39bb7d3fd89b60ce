// SCRAM-SHA-256-PLUS: the password or the per-server salted key signs in, what
// the service stores does not, and every malformed or replayed message is refused.
#include <libtools/base64/base64.h>
#include <libtools/ssl/scram.h>

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>

#include <gtest/gtest.h>

#include <string>

namespace zorvane::libtools::ssl::scram {
namespace {

// Sixty-four hex digits, which cert_binding turns into 32 bytes. The first half is in lower case
// and the second in upper case, so every test that binds to this certificate also checks that both
// spellings are read.
const std::string cert_hex = "00112233445566778899aabbccddeeff00112233445566778899AABBCCDDEEFF";

// Uses EXPECT rather than ASSERT because gtest's ASSERT macros return without a value and so
// compile only in void functions. After a failed make_credential the test is marked failed but
// still runs on with whatever is in c.
credential_t credential_for(const std::string& password)
{
    credential_t c;
    EXPECT_TRUE(make_credential(password, c));
    return c;
}

// A new nonce for each exchange keeps the exchanges in one test apart. Tests that must rebuild or
// repeat a challenge keep the returned string instead of passing it straight to the server.
std::string fresh_nonce()
{
    std::string n;
    EXPECT_TRUE(make_nonce(n));
    return n;
}

TEST(scram, the_password_and_then_the_salted_key_alone_sign_in_and_the_server_proves_itself)
{
    const auto stored = credential_for("right horse");
    EXPECT_TRUE(is_valid(stored));
    EXPECT_GE(stored.iterations, 100000u);
    EXPECT_EQ(salt_size, stored.salt.size());
    const std::string b = cert_binding(cert_hex);

    client_t client(b);
    server_t server(stored, b, fresh_nonce());
    std::string cfirst, cfinal, sfinal;
    // The empty salt, zero rounds and empty key mean that nothing is remembered from an earlier
    // sign-in, so the client has to derive the salted key from the password and the salt and
    // rounds in the challenge.
    ASSERT_TRUE(client.answer(server.challenge(), "right horse", {}, 0, {}, cfirst, cfinal));
    // Only the prefix can be compared, since the client's own nonce follows "r=". The prefix names
    // the binding type, leaves the authorization identity empty between the two commas and carries
    // the fixed user name.
    EXPECT_EQ(0u, cfirst.find("p=tls-server-end-point,,n=zorvane,r="));
    ASSERT_TRUE(server.verify(cfirst, cfinal, sfinal));
    EXPECT_EQ(0u, sfinal.find("v="));
    EXPECT_TRUE(client.verify(sfinal));
    std::string expected;
    // Derives the key a second time, apart from the client, from the stored salt and rounds. The
    // client has to expose exactly this key with its salt and rounds, because the next sign-in
    // hands all three back in place of the password.
    ASSERT_TRUE(salted_password("right horse", stored.salt, stored.iterations, expected));
    EXPECT_EQ(expected, client.salted());
    EXPECT_EQ(stored.salt, client.salt());
    EXPECT_EQ(stored.iterations, client.iterations());

    // The key learnt for this server's salt and rounds, without the password.
    client_t again(b);
    // A server object serves one exchange only, so each further sign-in needs its own server with
    // its own nonce, although the stored credential stays the same.
    server_t server2(stored, b, fresh_nonce());
    ASSERT_TRUE(
        again.answer(server2.challenge(), "", client.salt(), client.iterations(), client.salted(), cfirst, cfinal));
    ASSERT_TRUE(server2.verify(cfirst, cfinal, sfinal));
    EXPECT_TRUE(again.verify(sfinal));

    // A key kept for another salt or other rounds is not used; without the password nothing fits.
    client_t other(b);
    server_t server3(stored, b, fresh_nonce());
    // The salt has the right length but other bytes, so the remembered key does not belong to this
    // challenge. With an empty password there is nothing to derive a new key from, and answer has
    // to fail.
    EXPECT_FALSE(other.answer(server3.challenge(), "", std::string(salt_size, 'x'), client.iterations(),
                              client.salted(), cfirst, cfinal));
    EXPECT_FALSE(
        other.answer(server3.challenge(), "", client.salt(), client.iterations() + 1, client.salted(), cfirst, cfinal));
    // A wrong password makes a proof the server refuses.
    ASSERT_TRUE(other.answer(server3.challenge(), "wrong horse", {}, 0, {}, cfirst, cfinal));
    // The client cannot tell that its password is wrong, so answer succeeded and the mismatch
    // shows only here. The two refusals above never reached server3.verify, so the exchange was
    // still unspent and it is the proof that fails.
    EXPECT_FALSE(server3.verify(cfirst, cfinal, sfinal));
}

TEST(scram, what_the_service_stores_does_not_sign_in)
{
    const auto stored = credential_for("right horse");
    const std::string b = cert_binding(cert_hex);
    // The stored record's keys taken as the salted password.
    for (const auto* key : {&stored.stored_key, &stored.server_key}) {
        client_t client(b);
        server_t server(stored, b, fresh_nonce());
        std::string cfirst, cfinal, sfinal;
        ASSERT_TRUE(client.answer(server.challenge(), "", stored.salt, stored.iterations, *key, cfirst, cfinal));
        EXPECT_FALSE(server.verify(cfirst, cfinal, sfinal));
    }
    // StoredKey taken as ClientKey: proof = StoredKey ^ HMAC(StoredKey, AuthMessage),
    // over the messages of a real exchange.
    client_t client(b);
    // Kept in a variable because the signed text below has to contain the same server nonce that
    // went into the challenge.
    const std::string snonce = fresh_nonce();
    server_t server(stored, b, snonce);
    std::string cfirst, cfinal, sfinal;
    ASSERT_TRUE(client.answer(server.challenge(), "right horse", {}, 0, {}, cfirst, cfinal));
    // What follows the binding header is the bare first message, the form in which SCRAM puts it
    // into AuthMessage.
    const std::string bare = cfirst.substr(std::string("p=tls-server-end-point,,").size());
    // Adding 3 steps over ",r=" to the client's half of the nonce, which runs to the end of the
    // message.
    const std::string cnonce = bare.substr(bare.find(",r=") + 3);
    // The proof is the last attribute and cannot cover itself, so the text is cut at the last
    // ",p=".
    const std::string without_proof = cfinal.substr(0, cfinal.rfind(",p="));
    // AuthMessage is the bare first message, the server's challenge and the final message without
    // its proof, joined by commas. The challenge is rebuilt by hand as r, s and i, with r holding
    // the client's nonce followed by the server's.
    const std::string auth = bare + ",r=" + cnonce + snonce + ",s=" + base64::encode(stored.salt) +
                             ",i=" + std::to_string(stored.iterations) + "," + without_proof;
    unsigned char sig[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    HMAC(EVP_sha256(), stored.stored_key.data(), static_cast<int>(stored.stored_key.size()),
         reinterpret_cast<const unsigned char*>(auth.data()), auth.size(), sig, &n);
    // A real proof is ClientKey ^ signature, and the server takes the signature off and hashes
    // what is left to compare it with StoredKey. Here StoredKey itself is left, and its hash is a
    // different value.
    std::string forged(key_size, '\0');
    for (std::size_t i = 0; i < key_size; ++i)
        forged[i] = static_cast<char>(stored.stored_key[i] ^ sig[i]);
    // This is the first reply the server sees, so the refusal comes from the forged proof and not
    // from an exchange already spent.
    EXPECT_FALSE(server.verify(cfirst, without_proof + ",p=" + base64::encode(forged), sfinal));
}

TEST(scram, the_server_refuses_malformed_cut_short_extended_and_replayed_messages)
{
    const auto stored = credential_for("right horse");
    const std::string b = cert_binding(cert_hex);
    // Another well-formed binding of 32 bytes, so the case that uses it differs in the certificate
    // alone and not in length or format.
    const std::string other_b = cert_binding(std::string(64, 'e'));

    // A good reply to another exchange, taken apart.
    client_t client(b);
    server_t first_server(stored, b, fresh_nonce());
    std::string cfirst, cfinal, sfinal;
    ASSERT_TRUE(client.answer(first_server.challenge(), "right horse", {}, 0, {}, cfirst, cfinal));
    // The final message is cut into its c, r and p parts. The r and p parts keep their leading
    // ",r=" and ",p=", so the pieces can be joined again by plain concatenation, with one part
    // swapped or left out.
    const std::string c_attr = cfinal.substr(0, cfinal.find(",r="));
    const std::string r_attr = cfinal.substr(cfinal.find(",r="), cfinal.rfind(",p=") - cfinal.find(",r="));
    const std::string p_attr = cfinal.substr(cfinal.rfind(",p="));

    const std::string snonce = fresh_nonce();
    // This exchange's good reply, made by a client that knows the password.
    client_t right(b);
    std::string rfirst, rfinal;
    // The server made here lives only long enough to give its challenge. Another server with the
    // same credential, binding and nonce expects the same reply, which is why rfirst and rfinal
    // fit the servers built from snonce further down.
    ASSERT_TRUE(right.answer(server_t(stored, b, snonce).challenge(), "right horse", {}, 0, {}, rfirst, rfinal));
    const std::string rr_attr = rfinal.substr(rfinal.find(",r="), rfinal.rfind(",p=") - rfinal.find(",r="));
    const std::string rp_attr = rfinal.substr(rfinal.rfind(",p="));
    const std::string rc_attr = rfinal.substr(0, rfinal.find(",r="));
    // The client's nonce from the good first message. The altered first messages are built around
    // it, so they depart from the good one just in the part that the case names.
    const std::string rn = rfirst.substr(rfirst.find(",r=") + 3);

    struct case_t {
        const char* what;
        std::string first, final;
    } cases[] = {
        {"empty messages", "", ""},
        {"first cut short after the header", "p=tls-server-end-point,,", rfinal},
        {"first cut short in the nonce", "p=tls-server-end-point,,n=zorvane,r=", rfinal},
        {"first without a user name", "p=tls-server-end-point,,r=" + rn, rfinal},
        {"first with an unknown attribute", rfirst + ",x=1", rfinal},
        {"first with a mandatory extension", "p=tls-server-end-point,,m=ext,n=zorvane,r=" + rn, rfinal},
        {"first without channel binding", "n,,n=zorvane,r=" + rn, rfinal},
        {"first saying binding is unsupported", "y,,n=zorvane,r=" + rn, rfinal},
        {"first with another binding type", "p=tls-unique,,n=zorvane,r=" + rn, rfinal},
        {"first with an authorization identity", "p=tls-server-end-point,a=root,n=zorvane,r=" + rn, rfinal},
        {"first with a bad name escape", "p=tls-server-end-point,,n=zo=rv,r=" + rn, rfinal},
        {"first far too long", "p=tls-server-end-point,,n=zorvane,r=" + std::string(2000, 'a'), rfinal},
        {"final empty", rfirst, ""},
        {"final cut short before the proof", rfirst, rc_attr + rr_attr},
        {"final cut short in the proof", rfirst, rc_attr + rr_attr + ",p="},
        {"final with a proof one byte short", rfirst,
         rc_attr + rr_attr + ",p=" + base64::encode(std::string(key_size - 1, 'a'))},
        {"final with a proof that is not base64", rfirst, rc_attr + rr_attr + ",p=!!!!"},
        {"final with an unknown attribute", rfirst, rc_attr + rr_attr + ",x=1" + rp_attr},
        {"final without channel binding", rfirst, "c=biws" + rr_attr + rp_attr},
        {"final bound to another certificate", rfirst,
         "c=" + base64::encode("p=tls-server-end-point,," + other_b) + rr_attr + rp_attr},
        {"another exchange's reply (replayed nonce)", cfirst, cfinal},
        {"another exchange's nonce in this final", rfirst, c_attr + r_attr + rp_attr},
        {"this first with another exchange's final", rfirst, cfinal},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets a new server with the same nonce, since any call of verify spends the
        // exchange and a shared server would refuse the later cases for that reason alone.
        server_t s(stored, b, snonce);
        std::string out;
        EXPECT_FALSE(s.verify(c.first, c.final, out));
        // A refusal must not hand out a server signature, so the output has to be as empty as it
        // was before the call.
        EXPECT_TRUE(out.empty());
    }
    // The good reply passes once, and a second reply on one exchange does not.
    server_t s(stored, b, snonce);
    EXPECT_TRUE(s.verify(rfirst, rfinal, sfinal));
    EXPECT_FALSE(s.verify(rfirst, rfinal, sfinal));
    // A refused reply spends the exchange too.
    server_t t(stored, b, snonce);
    EXPECT_FALSE(t.verify(rfirst, cfinal, sfinal));
    EXPECT_FALSE(t.verify(rfirst, rfinal, sfinal));
}

TEST(scram, the_client_refuses_a_service_that_lowers_the_rounds_or_cannot_prove_itself)
{
    const auto stored = credential_for("right horse");
    const std::string b = cert_binding(cert_hex);
    const std::string salt = "s=" + base64::encode(stored.salt);
    // The accepted rounds lie above 4096 and below 99999999. "0100000" would read as 100000, the
    // value used in other rows, so it is turned down for its spelling and not for its size.
    struct case_t {
        const char* what;
        std::string challenge;
    } cases[] = {
        {"empty", ""},
        {"fewer rounds than the minimum", "r=abc," + salt + ",i=4096"},
        {"more rounds than a client spends", "r=abc," + salt + ",i=99999999"},
        {"rounds with a leading zero", "r=abc," + salt + ",i=0100000"},
        {"no salt", "r=abc,i=100000"},
        {"a salt that is not base64", "r=abc,s=!!!,i=100000"},
        {"an unknown attribute", "r=abc," + salt + ",i=100000,x=1"},
        {"a nonce with a blank", "r=a c," + salt + ",i=100000"},
        {"a server error", "e=other-error"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        client_t probe(b);
        std::string cfirst, cfinal;
        EXPECT_FALSE(probe.answer(c.challenge, "right horse", {}, 0, {}, cfirst, cfinal));
        // After a refused challenge the client has no expected server signature, so even a
        // well-formed "v=" of the right length must not be taken as proof.
        EXPECT_FALSE(probe.verify("v=" + base64::encode(std::string(key_size, 'z'))));
    }

    // A service that does not hold ServerKey cannot answer the proof.
    client_t client(b);
    server_t server(stored, b, fresh_nonce());
    std::string cfirst, cfinal, sfinal;
    ASSERT_TRUE(client.answer(server.challenge(), "right horse", {}, 0, {}, cfirst, cfinal));
    ASSERT_TRUE(server.verify(cfirst, cfinal, sfinal));
    // Unlike the server, the client is not spent by a refusal: four bad answers are turned down in
    // a row and the genuine one still passes at the end. The fourth is the genuine signature with
    // one attribute added, so trailing text counts as an error.
    EXPECT_FALSE(client.verify("v=" + base64::encode(std::string(key_size, 'z'))));
    EXPECT_FALSE(client.verify("e=invalid-proof"));
    EXPECT_FALSE(client.verify(""));
    EXPECT_FALSE(client.verify(sfinal + ",x=1"));
    EXPECT_TRUE(client.verify(sfinal));
}

TEST(scram, a_guess_costs_the_stored_rounds_of_pbkdf2)
{
    const auto stored = credential_for("right horse");
    // The stored keys come from PBKDF2 at the stored rounds and from nothing cheaper.
    for (const std::uint32_t rounds : {stored.iterations, stored.iterations - 1}) {
        SCOPED_TRACE(rounds);
        unsigned char key[key_size];
        // OpenSSL is called directly so that the check does not lean on the library's own
        // derivation. The 11 is the length of "right horse", and the call returns 1 on success.
        ASSERT_EQ(1, PKCS5_PBKDF2_HMAC("right horse", 11, reinterpret_cast<const unsigned char*>(stored.salt.data()),
                                       static_cast<int>(stored.salt.size()), static_cast<int>(rounds), EVP_sha256(),
                                       sizeof key, key));
        credential_t c;
        ASSERT_TRUE(credential_from_salted(std::string(reinterpret_cast<const char*>(key), sizeof key), stored.salt,
                                           rounds, c));
        EXPECT_EQ(rounds == stored.iterations, c.stored_key == stored.stored_key);
    }
    std::string out;
    // One round below the minimum is refused, and so is an empty password even at a permitted
    // number of rounds.
    EXPECT_FALSE(salted_password("right horse", stored.salt, min_iterations - 1, out));
    EXPECT_FALSE(salted_password("", stored.salt, min_iterations, out));
    EXPECT_TRUE(cert_binding("zz").empty());
    // Dropping two digits leaves 62, or 31 bytes, so a fingerprint one byte short gives an empty
    // binding, as non-hex text does.
    EXPECT_TRUE(cert_binding(cert_hex.substr(2)).empty());
    // Colons between the bytes are skipped, even when only half of the text has them: 16 bytes
    // with colons and 16 without make 32.
    EXPECT_EQ(32u, cert_binding("00:11:22:33:44:55:66:77:88:99:aa:bb:cc:dd:ee:ff:" + cert_hex.substr(32)).size());
}

}  // namespace
}  // namespace zorvane::libtools::ssl::scram
