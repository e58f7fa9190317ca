/*
 * Checks how the text of a public key is parsed and how a detached signature is judged, using
 * fresh libsodium key pairs. The parser tests fix which spellings of a key are accepted; the
 * signature test feeds the same spellings to verifySignature and checks the reason given for each
 * refusal.
 */
#include "updater/verify.h"

#include "test_support.h"

#include <gtest/gtest.h>

using namespace tunedeck::updater;
using tunedeck::updater::test::KeyPair;

TEST(ParsePublicKey, AcceptsHexAndBase64Forms) {
    KeyPair k;
    PublicKey expected;
    std::copy(std::begin(k.pk), std::end(k.pk), expected.begin());
    std::string hex = k.publicHex();
    std::string upper = hex;
    // The cast to unsigned char is needed because toupper is undefined for negative values other
    // than EOF.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    for (const std::string& text :
         {hex, upper, "  " + hex + "\r\n", k.publicBase64(),
          k.publicBase64(sodium_base64_VARIANT_ORIGINAL_NO_PADDING), " " + k.publicBase64() + " "}) {
        auto key = parsePublicKey(text);
        ASSERT_TRUE(key.has_value()) << text;
        EXPECT_EQ(*key, expected) << text;
    }
}

// The near misses are 31 and 33 bytes of hex, 64 characters with a "g" among them, a blank in the
// middle, and base64 cut to 29 bytes. Blanks are tolerated only around the key.
TEST(ParsePublicKey, RefusesWhatIsNotExactlyAKey) {
    KeyPair k;
    std::string hex = k.publicHex();
    for (const std::string& text :
         {std::string(), std::string("   "), hex.substr(2), hex + "00", hex.substr(1) + "g",
          hex.substr(0, 32) + " " + hex.substr(32), k.publicBase64().substr(4),
          std::string("not a key at all")}) {
        EXPECT_FALSE(parsePublicKey(text).has_value()) << '"' << text << '"';
    }
}

TEST(VerifySignature, GoodSignatureOnlyForTheSignedBytesAndKey) {
    KeyPair k, other;
    std::string data = tunedeck::updater::test::sampleProgram(5000);
    std::string sig = k.sign(data);
    EXPECT_TRUE(verifySignature(data, sig, k.publicHex()).ok);
    EXPECT_TRUE(verifySignature(data, sig, k.publicBase64()).ok);

    std::string changed = data;
    // Flips a single bit and keeps the length, so only the signature check can notice it.
    changed[4321] ^= 1;
    // Each case differs from the accepted combination in one argument. A line end after the
    // signature makes it 65 bytes and is refused, unlike one after a key.
    struct Case {
        std::string data, sig, key, reason;
    } cases[] = {
        {changed, sig, k.publicHex(), "the signature does not match the file"},
        {data, sig, other.publicHex(), "the signature does not match the file"},
        {data + "x", sig, k.publicHex(), "the signature does not match the file"},
        {data, sig.substr(0, 63), k.publicHex(), "the signature is not 64 bytes long"},
        {data, sig + "\n", k.publicHex(), "the signature is not 64 bytes long"},
        {data, "", k.publicHex(), "the signature is not 64 bytes long"},
        {data, sig, "", "no public key for updates is configured"},
        {data, sig, "xyz", "the public key for updates is not a valid key"},
    };
    for (const auto& c : cases) {
        Verdict v = verifySignature(c.data, c.sig, c.key);
        EXPECT_FALSE(v.ok);
        EXPECT_EQ(v.reason, c.reason);
    }
}
