// The sign-in proof: the client's answer from the secret matches the service's
// proof from its stored verifier, and only for that nonce, salt and certificate.
#include <libtools/ssl/hmac.h>
#include <libtools/ssl/sign_in.h>

#include <gtest/gtest.h>

#include <string>

namespace zorvane::libtools::ssl {
namespace {

TEST(sign_in, the_answer_matches_the_proof_of_the_stored_verifier_and_nothing_else)
{
    std::string verifier, salt;
    ASSERT_TRUE(hmac_generate("right horse", verifier, salt));
    // Any fixed bytes of the right length will do here, as both sides are given the same nonce.
    const std::string nonce(sign_in_nonce_size, '\x5a');
    const std::string cert = "ab12";
    std::string expected;
    ASSERT_TRUE(sign_in_proof(verifier, nonce, cert, expected));
    EXPECT_EQ(sign_in_proof_size, expected.size());

    // Each row after the first changes exactly one input, so a match there would mean that this
    // input does not enter the proof.
    struct case_t {
        const char* what;
        std::string secret, salt, nonce, cert;
        bool same;
    } cases[] = {
        {"the same inputs", "right horse", salt, nonce, cert, true},
        {"another secret", "wrong horse", salt, nonce, cert, false},
        {"another service's salt", "right horse", std::string(salt.size(), 'x'), nonce, cert, false},
        {"another nonce", "right horse", salt, std::string(sign_in_nonce_size, '\x5b'), cert, false},
        {"another certificate", "right horse", salt, nonce, "ab13", false},
        {"no certificate", "right horse", salt, nonce, "", false},
    };
    for (const auto& c : cases) {
        std::string proof;
        // The client gets a proof even from a wrong secret, because it has nothing to check it
        // against; the mismatch shows only in the comparison. An empty certificate also gives a
        // proof, just a different one, whereas an empty secret, salt or nonce gives none.
        ASSERT_TRUE(sign_in_answer(c.secret, c.salt, c.nonce, c.cert, proof)) << c.what;
        EXPECT_EQ(c.same, same_bytes(proof, expected)) << c.what;
    }
}

TEST(sign_in, empty_inputs_give_no_proof)
{
    // A marker value, checked after the five refusals, shows that a failed call leaves the
    // caller's output untouched.
    std::string proof = "kept";
    EXPECT_FALSE(sign_in_answer("", "salt", "nonce", "c", proof));
    EXPECT_FALSE(sign_in_answer("secret", "", "nonce", "c", proof));
    EXPECT_FALSE(sign_in_answer("secret", "salt", "", "c", proof));
    EXPECT_FALSE(sign_in_proof("", "nonce", "c", proof));
    EXPECT_FALSE(sign_in_proof("verifier", "", "c", proof));
    EXPECT_EQ("kept", proof);
    // A common prefix is not enough, since the lengths must agree too; two empty strings count as
    // equal.
    EXPECT_FALSE(same_bytes("ab", "abc"));
    EXPECT_TRUE(same_bytes("", ""));
}

}  // namespace
}  // namespace zorvane::libtools::ssl
