// SPDX-License-Identifier: MIT

#include <zarip/crypto/KeyFactory.h>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "Bytes.h"
#include "support/ErrorOf.h"
#include "support/InThreads.h"
#include "support/OpenSsl.h"
#include "support/TempDir.h"

namespace zarip::crypto {
namespace {

// Made with openssl for these tests, as was the signature of "Is anybody there?", PKCS #1 with SHA-256.
const char kPrivatePem[] = R"(-----BEGIN RSA PRIVATE KEY-----
MIICXAIBAAKBgQCe15sYdGQ3sZdQAQISQlHPH9DwPSyTyZljnU08EEkM+KgU42R5
t+ingym/20BVfSXbyGxUW/EXTXIJ2uSAnfNmleMnc5D2DRZsPDDPAAnaPq8AiYOo
rW9oiAUB9GcJW4JbRulJXn1VN/H7clq8WObLw3boJRK4WmDbThXpv6eSAQIDAQAB
AoGBAJXXzvfC1Me1QIi4arvO1F4QJYp8KxE/nPPb8IA43LDf4a/S03X/h/p+QWQ7
8PS0moI7D/aExWq2JF4noGe0mWcweCSyXNUgMHIRg7BPNKEtixZcMG7NgbPHOGRD
l0+rMo7X1Kd4NXkXnfY26jY9r98p1gVIPuZIz3Ac9Sf1ir4BAkEAzWRsU+87LBMN
VV0vTthXwEpE+oOhXr9AbAJP0WyjL3KvOZlMuqiSc64/qF8//ssZV3arMMUTY4wV
ArJc3eLVwwJBAMX67uO7q4VL6G8VmpQngQb0nfrUyU2xNh42dTNtVXdQn9GJwxRX
NO6SHo0pJUNsq7Cu8yf2h0BIFVlHtDEPyOsCQCk0qHb+W8Sv3dDubPtIc/Jj9Aq+
NbWocOg6XoEJZoOyYm0P0FDyWM9Uefjxgwk+/cqKSDX0k7s4804jMnZhd7kCQE1S
oBKZrXe2GeWozmKmuyH4T+szSBvr5nMOWd/oB8U92+1+nI5JMQcsUnpXY5Jd0wCC
k707778PaCcidiHjRFkCQAY/9RyOrpoo8mjYSRRGIY7KYJlmJIJ212t2oAsuN0Oo
MLpHz5rjm7312iJtXTQvLrV9I37W0MlsmWEgLvYyXYk=
-----END RSA PRIVATE KEY-----
)";
const char kPublicPem[] = R"(-----BEGIN RSA PUBLIC KEY-----
MIGJAoGBAJ7Xmxh0ZDexl1ABAhJCUc8f0PA9LJPJmWOdTTwQSQz4qBTjZHm36KeD
Kb/bQFV9JdvIbFRb8RdNcgna5ICd82aV4ydzkPYNFmw8MM8ACdo+rwCJg6itb2iI
BQH0ZwlbgltG6UlefVU38ftyWrxY5svDduglErhaYNtOFem/p5IBAgMBAAE=
-----END RSA PUBLIC KEY-----
)";
const char kSignature[] =
    "60b4add0933222be2e45768441181eac9286e20ba22e4be04b55b716b8127347"
    "1883810c235d3fd66837dcb798569d26f4088450f4d2373529dd3a02831acda1"
    "d55795c83e6ed9b11f94d1b20cc08a5ec39eb3fd75e15b1f3ed07fde4c484aae"
    "94c3c17cbd74e3c0cfd618cd7fed6e5e5ec83d997a33a256df27ae68c530fd99";
const std::string kMessage = "Is anybody there?";

constexpr RsaHash kHashes[] = {RsaHash::kSHA1, RsaHash::kSHA256, RsaHash::kSHA384, RsaHash::kSHA512};
constexpr const char* kHashNames[] = {"sha1", "sha256", "sha384", "sha512"};
constexpr RsaEncryption kEncryptions[] = {RsaEncryption::kPKCS1, RsaEncryption::kOAEPSHA1,
                                          RsaEncryption::kOAEPSHA256};

std::string ToText(const SecureBuffer& buffer) {
    return {reinterpret_cast<const char*>(buffer.GetData()), buffer.GetSize()};
}

RsaPrivateKey LoadPrivate(const std::string& pem) {
    return KeyFactory::LoadPrivateKey(pem.data(), static_cast<unsigned int>(pem.size()));
}

bool Verifies(const RsaPublicKey& key, RsaSignature kind, RsaHash hash, const std::string& text,
              const Bytes& signature) {
    return key.Verify(kind, hash, text.data(), static_cast<unsigned int>(text.size()), signature.data(),
                      SizeOf(signature));
}

Bytes Sign(const RsaPrivateKey& key, RsaSignature kind, RsaHash hash, const std::string& text) {
    return key.Sign(kind, hash, text.data(), static_cast<unsigned int>(text.size()));
}

Bytes Encrypt(const RsaPublicKey& key, RsaEncryption encryption, const std::string& text) {
    return key.Encrypt(encryption, text.data(), static_cast<unsigned int>(text.size()));
}

std::string Decrypt(const RsaPrivateKey& key, RsaEncryption encryption, const Bytes& data) {
    return ToText(key.Decrypt(encryption, data.data(), SizeOf(data)));
}

/// All tests share this key, because generating it takes a while.
const RsaPrivateKey& GeneratedKey() {
    static const auto* const s_key = new RsaPrivateKey(KeyFactory::GenerateRsa(2048));
    return *s_key;
}

TEST(RsaTest, AKnownKeyMakesTheKnownSignature) {
    const RsaPrivateKey key = LoadPrivate(kPrivatePem);
    const RsaPublicKey publicKey = KeyFactory::LoadPublicKey(kPublicPem);
    EXPECT_EQ(key.GetBits(), 1024U);
    EXPECT_EQ(publicKey.GetSize(), 128U);
    EXPECT_EQ(ToHex(Sign(key, RsaSignature::kPKCS1, RsaHash::kSHA256, kMessage)), kSignature);
    EXPECT_TRUE(Verifies(publicKey, RsaSignature::kPKCS1, RsaHash::kSHA256, kMessage, FromHex(kSignature)));
    EXPECT_EQ(CryptoErrorOf([&] { Sign(key, RsaSignature::kPSS, RsaHash::kSHA512, kMessage); }),
              "key too short for the digest");
    EXPECT_EQ(ToText(KeyFactory::SavePrivateKey(key, KeyFactory::kPKCS1)), kPrivatePem);
    EXPECT_EQ(KeyFactory::SavePublicKey(publicKey, KeyFactory::kPKCS1), kPublicPem);
}

TEST(RsaTest, KeysAreMadeSavedAndLoadedInEveryFormat) {
    const RsaPrivateKey& key = GeneratedKey();
    EXPECT_EQ(key.GetBits(), 2048U);
    const RsaPrivateKey larger = KeyFactory::GenerateRsa(3072);
    for (const RsaPrivateKey& made : {key, larger}) {
        const Bytes signature = Sign(made, RsaSignature::kPKCS1, RsaHash::kSHA256, kMessage);
        ASSERT_EQ(signature.size(), made.GetSize());
        for (const KeyFactory::Format format : {KeyFactory::kPKCS1, KeyFactory::kPKCS8}) {
            const SecureBuffer pem = KeyFactory::SavePrivateKey(made, format);
            const std::string publicPem = KeyFactory::SavePublicKey(made.GetPublicKey(), format);
            const RsaPrivateKey loaded = KeyFactory::LoadPrivateKey(pem);
            EXPECT_EQ(loaded.GetBits(), made.GetBits());
            EXPECT_EQ(Sign(loaded, RsaSignature::kPKCS1, RsaHash::kSHA256, kMessage), signature);
            EXPECT_EQ(ToText(KeyFactory::SavePrivateKey(loaded, format)), ToText(pem));
            // Text around the key and the line ends of other systems are accepted.
            std::string text = "A key:\n" + publicPem + "that was it\n";
            for (std::size_t at = 0; (at = text.find('\n', at)) != std::string::npos; at += 3) {
                text.replace(at, 1, " \r\n");
            }
            EXPECT_EQ(KeyFactory::SavePublicKey(KeyFactory::LoadPublicKey(text), format), publicPem);
        }
    }
    for (const unsigned int bits : {0U, 1024U, 2047U, 2049U, 8192U, 0xFFFFFFFFU}) {
        EXPECT_EQ(CryptoErrorOf([&] { KeyFactory::GenerateRsa(bits); }), "invalid key size");
    }
}

TEST(RsaTest, WhatIsEncryptedIsDecryptedAndAllElseIsRefusedInOneWay) {
    const RsaPrivateKey& key = GeneratedKey();
    const RsaPublicKey publicKey = key.GetPublicKey();
    const RsaPrivateKey other = LoadPrivate(kPrivatePem);
    const unsigned int longest[] = {245, 214, 190};
    for (int i = 0; i < 3; ++i) {
        const RsaEncryption encryption = kEncryptions[i];
        EXPECT_EQ(publicKey.GetMaxMessageSize(encryption), longest[i]);
        const auto refusal = [&](const Bytes& data, RsaEncryption as) {
            return CryptoErrorOf([&] { Decrypt(key, as, data); });
        };
        for (const unsigned int length : {1U, 32U, longest[i]}) {
            const std::string message(length, '\0');
            const Bytes data = Encrypt(publicKey, encryption, message);
            ASSERT_EQ(data.size(), 256U);
            EXPECT_EQ(Decrypt(key, encryption, data), message);
            EXPECT_NE(Encrypt(publicKey, encryption, message), data) << "the same each time";
            for (const RsaEncryption as : kEncryptions) {
                // Once in some thousand times, data with another padding look like PKCS #1.
                if (as != encryption && as != RsaEncryption::kPKCS1) {
                    EXPECT_EQ(refusal(data, as), "decryption failed");
                }
            }
        }
        Bytes data = Encrypt(publicKey, encryption, "x");
        EXPECT_EQ(refusal(Bytes(256, 0xFF), encryption), "decryption failed") << "larger than the modulus";
        EXPECT_EQ(refusal(Bytes(256, 0), encryption), "decryption failed");
        EXPECT_EQ(refusal(Bytes(data.begin(), data.end() - 1), encryption), "decryption failed");
        EXPECT_EQ(refusal({}, encryption), "decryption failed");
        data.push_back(0);
        EXPECT_EQ(refusal(data, encryption), "decryption failed");
        EXPECT_EQ(CryptoErrorOf([&] { Encrypt(publicKey, encryption, std::string(longest[i] + 1, 'x')); }),
                  "data too long for the key");
        EXPECT_EQ(CryptoErrorOf([&] { Encrypt(publicKey, encryption, ""); }), "no data");
        const Bytes forOther = Encrypt(other.GetPublicKey(), RsaEncryption::kOAEPSHA1, "x");
        EXPECT_EQ(refusal(forOther, encryption), "decryption failed");
    }
}

TEST(RsaTest, OnlyTheVerySignatureVerifies) {
    const RsaPrivateKey& key = GeneratedKey();
    const RsaPublicKey publicKey = key.GetPublicKey();
    const RsaPublicKey other = KeyFactory::LoadPublicKey(kPublicPem);
    for (const RsaSignature kind : {RsaSignature::kPKCS1, RsaSignature::kPSS}) {
        for (const RsaHash hash : kHashes) {
            const Bytes signature = Sign(key, kind, hash, kMessage);
            EXPECT_TRUE(Verifies(publicKey, kind, hash, kMessage, signature));
            EXPECT_FALSE(Verifies(publicKey, kind, hash, kMessage + " ", signature));
            EXPECT_FALSE(Verifies(publicKey, kind, hash, "", signature));
            for (const RsaHash another : kHashes) {
                EXPECT_EQ(Verifies(publicKey, kind, another, kMessage, signature), another == hash);
            }
            EXPECT_FALSE(Verifies(publicKey,
                                  kind == RsaSignature::kPSS ? RsaSignature::kPKCS1 : RsaSignature::kPSS,
                                  hash, kMessage, signature));
            EXPECT_FALSE(Verifies(other, RsaSignature::kPKCS1, hash, kMessage, signature));
            for (const std::size_t at : {0U, 100U, 255U}) {
                Bytes changed = signature;
                changed[at] = static_cast<unsigned char>(changed[at] ^ 1);
                EXPECT_FALSE(Verifies(publicKey, kind, hash, kMessage, changed)) << at;
            }
            for (const Bytes& bad :
                 {Bytes(), Bytes(256, 0), Bytes(256, 0xFF), Bytes(255, 1), Bytes(257, 1)}) {
                EXPECT_FALSE(Verifies(publicKey, kind, hash, kMessage, bad));
            }
        }
    }
    // PSS with SHA-512 does not fit 1024 bits, so no signature is valid.
    EXPECT_FALSE(Verifies(other, RsaSignature::kPSS, RsaHash::kSHA512, kMessage, FromHex(kSignature)));
    const unsigned char digest[64] = {};
    EXPECT_EQ(CryptoErrorOf(
                  [&] { other.VerifyDigest(RsaSignature::kPSS, RsaHash::kSHA512, digest, 63, digest, 64); }),
              "invalid digest length");
    EXPECT_EQ(CryptoErrorOf([&] { key.SignDigest(RsaSignature::kPSS, RsaHash::kSHA256, digest, 31); }),
              "invalid digest length");
    EXPECT_EQ(CryptoErrorOf([&] { key.SignDigest(RsaSignature::kPSS, RsaHash::kSHA256, nullptr, 32); }),
              "invalid digest length");
}

TEST(RsaTest, OneKeyServesManyThreads) {
    const RsaPrivateKey key = LoadPrivate(kPrivatePem);
    test::InThreads(4, [&](int) {
        for (int i = 0; i < 5; ++i) {
            const Bytes data = Encrypt(key.GetPublicKey(), RsaEncryption::kOAEPSHA256, kMessage);
            EXPECT_EQ(Decrypt(key, RsaEncryption::kOAEPSHA256, data), kMessage);
            EXPECT_EQ(ToHex(Sign(key, RsaSignature::kPKCS1, RsaHash::kSHA256, kMessage)), kSignature);
        }
    });
}

/// Runs openssl in a folder that has keys and a message of ours.
class OpenSslTest : public testing::Test {
protected:
    void Run(const std::string& arguments) {
        EXPECT_EQ(test::RunOpenSsl("'" + arguments.substr(0, arguments.find(' ')) + "'" +
                                       arguments.substr(arguments.find(' ')),
                                   &output),
                  0)
            << arguments << "\n"
            << output;
    }

    const test::TempDir folder;
    std::string output;
    const RsaPrivateKey& key = GeneratedKey();
    const RsaPublicKey publicKey = key.GetPublicKey();
    const std::string theirs = folder.File("theirs");
    const std::string ours = folder.Write("ours", ToText(KeyFactory::SavePrivateKey(key)));
    const std::string oursPublic = folder.Write("ours-public", KeyFactory::SavePublicKey(publicKey));
    const std::string message = folder.Write("message", kMessage);
    const std::string out = folder.File("out");
};

TEST_F(OpenSslTest, KeysAreExchangedInEveryFormat) {
    // The library loads openssl's keys, and openssl checks the library's keys, in every format.
    for (const unsigned int bits : {1024U, 4096U}) {
        Run("genrsa -out " + theirs + " " + std::to_string(bits));
        Run("rsa -in " + theirs + " -traditional -out " + theirs + "-1");
        Run("rsa -in " + theirs + " -pubout -out " + theirs + "-public");
        Run("rsa -in " + theirs + " -RSAPublicKey_out -out " + theirs + "-public-1");
        const RsaPrivateKey loaded = LoadPrivate(folder.Read("theirs"));
        EXPECT_EQ(loaded.GetBits(), bits);
        EXPECT_EQ(ToText(KeyFactory::SavePrivateKey(loaded)), folder.Read("theirs"));
        EXPECT_EQ(ToText(KeyFactory::SavePrivateKey(LoadPrivate(folder.Read("theirs-1")))),
                  folder.Read("theirs"));
        EXPECT_EQ(KeyFactory::SavePublicKey(KeyFactory::LoadPublicKey(folder.Read("theirs-public-1"))),
                  folder.Read("theirs-public"));
        EXPECT_EQ(KeyFactory::SavePublicKey(loaded.GetPublicKey(), KeyFactory::kPKCS1),
                  folder.Read("theirs-public-1"));
    }
    Run("rsa -in " + theirs + " -aes128 -passout pass:secret -out " + theirs + "-secret");
    Run("rsa -in " + theirs + " -traditional -aes128 -passout pass:secret -out " + theirs + "-secret-1");
    EXPECT_EQ(CryptoErrorOf([&] { LoadPrivate(folder.Read("theirs-secret")); }),
              "the key needs a pass phrase");
    EXPECT_EQ(CryptoErrorOf([&] { LoadPrivate(folder.Read("theirs-secret-1")); }),
              "encrypted keys are not supported");
    Run("genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out " + theirs + "-ec");
    EXPECT_EQ(CryptoErrorOf([&] { LoadPrivate(folder.Read("theirs-ec")); }), "unsupported key");

    Run("rsa -check -noout -in " + ours);
    EXPECT_NE(output.find("RSA key ok"), std::string::npos) << output;
}

TEST_F(OpenSslTest, EncryptedMessagesAreExchanged) {
    const char* const paddings[] = {"-pkeyopt rsa_padding_mode:pkcs1", "-pkeyopt rsa_padding_mode:oaep",
                                    "-pkeyopt rsa_padding_mode:oaep -pkeyopt rsa_oaep_md:sha256"};
    for (int i = 0; i < 3; ++i) {
        const std::string padding = paddings[i];
        Run("pkeyutl -encrypt -pubin -inkey " + oursPublic + " -in " + message + " -out " + out + " " +
            padding);
        EXPECT_EQ(Decrypt(key, kEncryptions[i], ToBytes(folder.Read("out"))), kMessage) << padding;
        const std::string data =
            folder.Write("data", crypto::ToText(Encrypt(publicKey, kEncryptions[i], kMessage)));
        Run("pkeyutl -decrypt -inkey " + ours + " -in " + data + " -out " + out + " " + padding);
        EXPECT_EQ(folder.Read("out"), kMessage) << padding;
    }
}

TEST_F(OpenSslTest, SignaturesAreExchanged) {
    for (const RsaSignature kind : {RsaSignature::kPKCS1, RsaSignature::kPSS}) {
        for (int i = 0; i < 4; ++i) {
            const std::string options =
                std::string("dgst -") + kHashNames[i] +
                (kind == RsaSignature::kPSS ? " -sigopt rsa_padding_mode:pss -sigopt rsa_pss_saltlen:-1"
                                            : "");
            Run(options + " -sign " + ours + " -out " + out + " " + message);
            EXPECT_TRUE(Verifies(publicKey, kind, kHashes[i], kMessage, ToBytes(folder.Read("out"))))
                << options;
            const std::string signature =
                folder.Write("signature", crypto::ToText(Sign(key, kind, kHashes[i], kMessage)));
            Run(options + " -verify " + oursPublic + " -signature " + signature + " " + message);
        }
    }
}

TEST_F(OpenSslTest, SaltsOfAnyLengthAreAccepted) {
    // Salts of any length; openssl's default is the longest one.
    for (const char* const length :
         {"", "-sigopt rsa_pss_saltlen:0", "-sigopt rsa_pss_saltlen:1", "-sigopt rsa_pss_saltlen:100"}) {
        Run(std::string("dgst -sha256 -sigopt rsa_padding_mode:pss ") + length + " -sign " + ours + " -out " +
            out + " " + message);
        Bytes signature = ToBytes(folder.Read("out"));
        EXPECT_TRUE(Verifies(publicKey, RsaSignature::kPSS, RsaHash::kSHA256, kMessage, signature)) << length;
        EXPECT_FALSE(Verifies(publicKey, RsaSignature::kPSS, RsaHash::kSHA256, "x", signature)) << length;
        EXPECT_FALSE(Verifies(publicKey, RsaSignature::kPSS, RsaHash::kSHA384, kMessage, signature));
    }
    Run("genrsa -out " + theirs + " 1024");
    Run("dgst -sha512 -sigopt rsa_padding_mode:pss -sign " + theirs + " -out " + out + " " + message);
    EXPECT_TRUE(Verifies(LoadPrivate(folder.Read("theirs")).GetPublicKey(), RsaSignature::kPSS,
                         RsaHash::kSHA512, kMessage, ToBytes(folder.Read("out"))))
        << "a salt shorter than the digest";
}

TEST_F(OpenSslTest, MessagesWithoutAValidPaddingAreRefused) {
    // Raw encryption makes messages without a valid padding. All of them are refused with the same message.
    const char* const blocks[] = {"0001", "0002", "000211223344556677", "0102", "00021122334455667700"};
    for (const char* const begin : blocks) {
        Bytes block = FromHex(begin);
        const bool isGood = begin == blocks[4];
        block.resize(256, begin == blocks[2] || begin == blocks[0] ? 0 : isGood ? 0 : 0x55);
        folder.Write("block", crypto::ToText(block));
        Run("pkeyutl -encrypt -pubin -inkey " + oursPublic + " -in " + folder.File("block") + " -out " + out +
            " -pkeyopt rsa_padding_mode:none");
        EXPECT_EQ(CryptoErrorOf([&] { Decrypt(key, RsaEncryption::kPKCS1, ToBytes(folder.Read("out"))); }),
                  "decryption failed")
            << begin;
    }
    Bytes block = FromHex("00021122334455667788");
    block.resize(250, 0x55);
    block.push_back(0);
    block.resize(256, 0x41);
    folder.Write("block", crypto::ToText(block));
    Run("pkeyutl -encrypt -pubin -inkey " + oursPublic + " -in " + folder.File("block") + " -out " + out +
        " -pkeyopt rsa_padding_mode:none");
    EXPECT_EQ(Decrypt(key, RsaEncryption::kPKCS1, ToBytes(folder.Read("out"))), "AAAAA");
}

std::vector<Bytes> KnownNumbers();

TEST(RsaTest, ASignatureAndTheModulusTogetherAreNoSignature) {
    Bytes sum = FromHex(kSignature);
    const Bytes modulus = KnownNumbers()[1];
    unsigned int carry = 0;
    for (std::size_t i = sum.size(); i-- > 0;) {
        carry += static_cast<unsigned int>(sum[i]) + modulus[i + 1];
        sum[i] = static_cast<unsigned char>(carry & 0xFFU);
        carry >>= 8U;
    }
    ASSERT_EQ(carry, 0U) << "it fits";
    const RsaPublicKey key = KeyFactory::LoadPublicKey(kPublicPem);
    EXPECT_FALSE(Verifies(key, RsaSignature::kPKCS1, RsaHash::kSHA256, kMessage, sum));
}

// Malformed keys

std::string Base64(const Bytes& bytes) {
    const char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string text;
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        unsigned int group = 0;
        for (std::size_t j = i; j < i + 3; ++j) {
            group = group * 256 + (j < bytes.size() ? bytes[j] : 0U);
        }
        for (unsigned int j = 0; j < 4; ++j) {
            text += i + j <= bytes.size() ? digits[group >> (18 - 6 * j) & 63U] : '=';
        }
    }
    return text;
}

std::string Pem(const char* label, const Bytes& der) {
    return std::string("-----BEGIN ") + label + "-----\n" + Base64(der) + "\n-----END " + label + "-----\n";
}

Bytes operator+(const Bytes& a, const Bytes& b) {
    Bytes sum = a;
    sum.insert(sum.end(), b.begin(), b.end());
    return sum;
}

Bytes Element(unsigned char tag, const Bytes& content) {
    Bytes out = {tag};
    if (content.size() >= 256) {
        out.push_back(0x82);
        out.push_back(static_cast<unsigned char>(content.size() >> 8U));
    } else if (content.size() >= 128) {
        out.push_back(0x81);
    }
    out.push_back(static_cast<unsigned char>(content.size() & 0xFFU));
    return out + content;
}

Bytes Number(const std::string& hex) {
    return Element(0x02, FromHex(hex));
}

/// The numbers of the known private key, in order.
std::vector<Bytes> KnownNumbers() {
    const std::string pem = kPrivatePem;
    std::string digits;
    for (const char c : pem.substr(32, pem.rfind("-----END") - 32)) {
        if (c != '\n') {
            digits += c;
        }
    }
    Bytes der;
    unsigned int group = 0;
    const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (std::size_t i = 0; i < digits.size() && digits[i] != '='; ++i) {
        group = group * 64 + static_cast<unsigned int>(alphabet.find(digits[i]));
        if (i % 4 != 0) {
            der.push_back(static_cast<unsigned char>(group >> (6 - 2 * (i % 4)) & 0xFFU));
        }
    }
    std::vector<Bytes> numbers;
    for (std::size_t at = 4; at < der.size();) {
        std::size_t length = der[at + 1];
        at += 2;
        if (length == 0x81) {
            length = der[at++];
        }
        numbers.emplace_back(der.begin() + static_cast<std::ptrdiff_t>(at),
                             der.begin() + static_cast<std::ptrdiff_t>(at + length));
        at += length;
    }
    return numbers;
}

Bytes Sequence(const std::vector<Bytes>& numbers) {
    Bytes content;
    for (const Bytes& number : numbers) {
        content = content + Element(0x02, number);
    }
    return Element(0x30, content);
}

const char kInvalidPem[] = "invalid PEM text";
const char kInvalidDer[] = "invalid key encoding";
const char kUnsupported[] = "unsupported key";
const char kInvalidKey[] = "invalid key";

/// What public keys are made of here.
struct PublicParts {
    std::vector<Bytes> known = KnownNumbers();
    Bytes n = Element(0x02, known[1]);
    Bytes e = Number("010001");
    Bytes good = Element(0x30, n + e);
};

struct PublicRow {
    const char* what;
    Bytes der;
    std::string error;
};

void ExpectPublicKeys(const char* label, const std::vector<PublicRow>& rows) {
    for (const PublicRow& row : rows) {
        EXPECT_EQ(CryptoErrorOf([&] { KeyFactory::LoadPublicKey(Pem(label, row.der)); }), row.error)
            << row.what;
    }
}

TEST(KeyFactoryTest, MalformedEncodingsOfPublicKeysAreRefused) {
    const auto [known, n, e, good] = PublicParts();
    Bytes nested;
    while (nested.size() < 30'000) {
        nested = Bytes{0x30, 0x80} + nested;
    }
    ExpectPublicKeys(
        "RSA PUBLIC KEY",
        {
            {"good", good, "no exception"},
            {"nothing", {}, kInvalidDer},
            {"a tag alone", {0x30}, kInvalidDer},
            {"an empty sequence", {0x30, 0}, kInvalidDer},
            {"a byte after it", good + Bytes{0}, kInvalidDer},
            {"a third number", Element(0x30, n + e + e), kInvalidDer},
            {"no exponent", Element(0x30, n), kInvalidDer},
            {"indefinite length", Bytes{0x30, 0x80} + n + e + Bytes{0, 0}, kInvalidDer},
            {"a length in three bytes", Bytes{0x30, 0x83, 0, 0, 137} + n + e, kInvalidDer},
            {"a length in two bytes that fits one", Bytes{0x30, 0x82, 0, 137} + n + e, kInvalidDer},
            {"a length of 4 GiB", Bytes{0x30, 0x84, 0xFF, 0xFF, 0xFF, 0xFF} + n + e, kInvalidDer},
            {"a length of 2^64", Bytes{0x30, 0x88} + Bytes(8, 0xFF) + n + e, kInvalidDer},
            {"a length of 127 bytes", Bytes{0x30, 0xFF} + Bytes(127, 1) + n + e, kInvalidDer},
            {"one byte more than there are", Bytes{0x30, 0x81, 138} + n + e, kInvalidDer},
            {"a short length in the long form", Element(0x30, n + Bytes{0x02, 0x81, 1, 3}), kInvalidDer},
            {"nothing but nesting", nested, kInvalidDer},
        });
}

TEST(KeyFactoryTest, NumbersThatNoPublicKeyHasAreRefused) {
    const auto [known, n, e, good] = PublicParts();
    const Bytes even = Bytes(known[1].begin(), known[1].end() - 1) + Bytes{0x02};
    ExpectPublicKeys(
        "RSA PUBLIC KEY",
        {
            {"a negative modulus",
             Element(0x30, Element(0x02, Bytes(known[1].begin() + 1, known[1].end())) + e), kInvalidDer},
            {"a modulus with two zeros", Element(0x30, Element(0x02, Bytes{0} + known[1]) + e), kInvalidDer},
            {"an empty number", Element(0x30, n + Bytes{0x02, 0}), kInvalidDer},
            {"a negative exponent", Element(0x30, n + Number("83")), kInvalidDer},
            {"an even modulus", Element(0x30, Element(0x02, even) + e), kInvalidKey},
            {"exponent 0", Element(0x30, n + Number("00")), kInvalidKey},
            {"exponent 1", Element(0x30, n + Number("01")), kInvalidKey},
            {"an even exponent", Element(0x30, n + Number("010000")), kInvalidKey},
            {"a large exponent", Element(0x30, n + Number("010000000000000001")), kUnsupported},
            {"modulus 0", Element(0x30, Number("00") + e), kUnsupported},
            {"a small modulus", Element(0x30, Element(0x02, Bytes(127, 0x7F)) + e), kUnsupported},
            {"the largest modulus", Element(0x30, Element(0x02, Bytes{0} + Bytes(1024, 0x81)) + e),
             "no exception"},
            {"one larger", Element(0x30, Element(0x02, Bytes(1025, 0x01)) + e), kUnsupported},
            {"an absurd one", Element(0x30, Element(0x02, Bytes(40'000, 0x01)) + e), kUnsupported},
        });
}

TEST(KeyFactoryTest, MalformedSubjectPublicKeysAreRefused) {
    const auto [known, n, e, good] = PublicParts();
    const Bytes algorithm = FromHex("300d06092a864886f70d0101010500");
    const Bytes bits = Element(0x03, Bytes{0} + good);
    const auto info = [](const Bytes& id, const Bytes& content) { return Element(0x30, id + content); };
    ExpectPublicKeys(
        "PUBLIC KEY",
        {
            {"good, in the other format", info(algorithm, bits), "no exception"},
            {"the one format as the other", good, kInvalidDer},
            {"another algorithm", info(FromHex("300d06092a864886f70d01010a0500"), bits), kUnsupported},
            {"no algorithm", info({0x30, 0}, bits), kInvalidDer},
            {"parameters", info(FromHex("300e06092a864886f70d010101050100"), bits), kInvalidDer},
            {"no parameters", info(FromHex("300b06092a864886f70d010101"), bits), kInvalidDer},
            {"a number after them", info(FromHex("300f06092a864886f70d01010105000500"), bits), kInvalidDer},
            {"bits that are not used", info(algorithm, Element(0x03, Bytes{1} + good)), kInvalidDer},
            {"no bits", info(algorithm, Element(0x03, {})), kInvalidDer},
            {"an octet string", info(algorithm, Element(0x04, Bytes{0} + good)), kInvalidDer},
            {"something after the bits", info(algorithm, bits + Bytes{5, 0}), kInvalidDer},
        });
    ExpectPublicKeys("RSA PUBLIC KEY", {
                                           {"the other as the one", info(algorithm, bits), kInvalidDer},
                                       });
    ExpectPublicKeys("RSA PRIVATE KEY", {
                                            {"a private key", good, "no public key in this text"},
                                        });
}

std::string PrivateErrorOf(const char* label, const Bytes& der) {
    return CryptoErrorOf([&] { LoadPrivate(Pem(label, der)); });
}

TEST(KeyFactoryTest, MalformedPrivateKeysAreRefused) {
    const std::vector<Bytes> known = KnownNumbers();
    ASSERT_EQ(known.size(), 9U);
    const Bytes good = Sequence(known);
    const Bytes algorithm = FromHex("300d06092a864886f70d0101010500");
    const auto info = [&](const char* version, const Bytes& key) {
        return Element(0x30, Number(version) + algorithm + key);
    };
    EXPECT_EQ(PrivateErrorOf("RSA PRIVATE KEY", good), "no exception");
    EXPECT_EQ(PrivateErrorOf("PRIVATE KEY", info("00", Element(0x04, good))), "no exception");
    EXPECT_EQ(PrivateErrorOf("PRIVATE KEY", info("00", Element(0x04, good) + Element(0xA0, {0x31, 0}))),
              "no exception");
    EXPECT_EQ(PrivateErrorOf("PRIVATE KEY", info("00", Element(0x04, good) + Element(0xA1, {}))),
              kInvalidDer);
    EXPECT_EQ(PrivateErrorOf("PRIVATE KEY", info("01", Element(0x04, good))), kUnsupported);
    EXPECT_EQ(PrivateErrorOf("PRIVATE KEY", info("00", good)), kInvalidDer);
    EXPECT_EQ(PrivateErrorOf("PRIVATE KEY", info("00", Element(0x04, good + Bytes{0}))), kInvalidDer);
    EXPECT_EQ(PrivateErrorOf("RSA PRIVATE KEY", good + good), kInvalidDer);
    for (std::size_t size = 0; size < good.size(); ++size) {
        EXPECT_EQ(PrivateErrorOf("RSA PRIVATE KEY",
                                 Bytes(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(size))),
                  kInvalidDer);
        Bytes changed = good;
        changed[size] = static_cast<unsigned char>(changed[size] ^ 0x81);
        EXPECT_NE(PrivateErrorOf("RSA PRIVATE KEY", changed), "no exception") << "byte " << size;
    }
}

TEST(KeyFactoryTest, NumbersThatNoPrivateKeyHasAreRefused) {
    const std::vector<Bytes> known = KnownNumbers();
    for (std::size_t i = 0; i < 9; ++i) {
        // Each number is changed by one, set to zero and one, left out, and made negative.
        for (const Bytes& bad : {Bytes(known[i].begin(), known[i].end() - 1) +
                                     Bytes{static_cast<unsigned char>(known[i].back() ^ 2U)},
                                 Bytes{0}, Bytes{1}}) {
            if (bad != known[i]) {
                std::vector<Bytes> numbers = known;
                numbers[i] = bad;
                const std::string error = PrivateErrorOf("RSA PRIVATE KEY", Sequence(numbers));
                EXPECT_TRUE(error == kInvalidKey || error == kUnsupported) << i << ": " << error;
            }
        }
        std::vector<Bytes> numbers = known;
        numbers.erase(numbers.begin() + static_cast<std::ptrdiff_t>(i));
        EXPECT_NE(PrivateErrorOf("RSA PRIVATE KEY", Sequence(numbers)), "no exception") << i;
        numbers = known;
        numbers[i] = {0x80};
        EXPECT_EQ(PrivateErrorOf("RSA PRIVATE KEY", Sequence(numbers)), kInvalidDer) << i;
    }
    // With exchanged primes it is the same key if the other numbers are exchanged as well.
    std::vector<Bytes> swapped = known;
    std::swap(swapped[4], swapped[5]);
    std::swap(swapped[6], swapped[7]);
    EXPECT_EQ(PrivateErrorOf("RSA PRIVATE KEY", Sequence(swapped)), kInvalidKey)
        << "the coefficient is that of the other prime";
}

TEST(KeyFactoryTest, MalformedTextsAreRefused) {
    const std::string pem = kPublicPem;
    const std::size_t body = pem.find('\n') + 1;
    const auto with = [&](std::size_t at, std::size_t count, const std::string& text) {
        std::string changed = pem;
        return changed.replace(at, count, text);
    };
    const std::size_t end = pem.find("\n-----END");
    const struct {
        std::string text;
        const char* error;
    } rows[] = {
        {pem, "no exception"},
        {"\xEF\xBB\xBF" + pem, "no exception"},
        {pem.substr(0, pem.size() - 1), "no exception"},
        {"", "no public key in this text"},
        {"-----BEGIN RSA PUBLIC KEY----", "no public key in this text"},
        {with(0, 0, "x"), "no public key in this text"},
        {pem.substr(0, body), kInvalidPem},
        {pem.substr(0, end + 1), kInvalidPem},
        {pem.substr(0, pem.size() - 3), kInvalidPem},
        {with(body, 1, "!"), kInvalidPem},
        {with(body, 1, std::string(1, '\0')), kInvalidPem},
        {with(body, 1, "\xC3\xA9"), kInvalidPem},
        {with(body + 4, 1, " "), kInvalidPem},
        {with(body + 4, 1, "="), kInvalidPem},
        {with(end - 1, 1, ""), kInvalidPem},    // a group of three
        {with(end - 1, 1, "=="), kInvalidPem},  // one too many
        {with(end - 2, 1, "F"), kInvalidPem},   // bits that no byte has
        {with(end, 0, "A"), kInvalidPem},       // after the end
        {with(end - 1, 1, "A"), kInvalidDer},   // a byte more
        {with(body, 0, "Proc-Type: 4,ENCRYPTED\n\n"), "encrypted keys are not supported"},
        {with(body, 0, "Comment: mine\n\n"), kInvalidPem},
        {std::string(65'537 - pem.size(), '\n') + pem, kInvalidPem},
        {std::string(65'536 - pem.size(), '\n') + pem, "no exception"},
        {with(body, 0, std::string(100, '\n')), "no exception"},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(CryptoErrorOf([&] { KeyFactory::LoadPublicKey(row.text); }), row.error) << row.text;
    }
    EXPECT_EQ(CryptoErrorOf([&] { LoadPrivate(pem); }), "no private key in this text");
}

SecureBuffer Secret(const std::string& text) {
    return {text.data(), static_cast<unsigned int>(text.size())};
}

TEST(KeyFactoryTest, EncryptedKeysAreExchangedWithOpenSsl) {
    const test::TempDir folder;
    const RsaPrivateKey& key = GeneratedKey();
    const std::string pem = ToText(KeyFactory::SavePrivateKey(key));
    const std::string plain = folder.Write("plain", pem);
    const std::string theirs = folder.File("theirs");
    std::string output;
    for (const char* const options : {"-v2 aes128", "-v2 aes192", "-v2 aes256 -v2prf hmacWithSHA1",
                                      "-v2 aes-256-cbc -v2prf hmacWithSHA512", "-v2 aes256 -iter 100000"}) {
        ASSERT_EQ(
            test::RunOpenSsl(
                "pkcs8 -topk8 -passout pass:horse -in " + plain + " -out " + theirs + " " + options, &output),
            0)
            << output;
        const SecureBuffer text = Secret(folder.Read("theirs"));
        EXPECT_EQ(ToText(KeyFactory::SavePrivateKey(KeyFactory::LoadPrivateKey(text, Secret("horse")))), pem);
        EXPECT_EQ(CryptoErrorOf([&] { KeyFactory::LoadPrivateKey(text, Secret("Horse")); }),
                  "wrong pass phrase");
        EXPECT_EQ(CryptoErrorOf([&] { KeyFactory::LoadPrivateKey(text, Secret("")); }), "empty pass phrase");
        EXPECT_EQ(CryptoErrorOf([&] { KeyFactory::LoadPrivateKey(text); }), "the key needs a pass phrase");
    }
    for (const char* const options :
         {"-scrypt", "-v2 des3", "-v2 aes256 -iter 5000001", "-v1 PBE-SHA1-3DES"}) {
        ASSERT_EQ(
            test::RunOpenSsl(
                "pkcs8 -topk8 -passout pass:horse -in " + plain + " -out " + theirs + " " + options, &output),
            0)
            << output;
        EXPECT_EQ(CryptoErrorOf(
                      [&] { KeyFactory::LoadPrivateKey(Secret(folder.Read("theirs")), Secret("horse")); }),
                  kUnsupported)
            << options;
    }
    const SecureBuffer ours = KeyFactory::SavePrivateKey(key, Secret("horse"));
    EXPECT_NE(ToText(KeyFactory::SavePrivateKey(key, Secret("horse"))), ToText(ours)) << "a salt of its own";
    ASSERT_EQ(test::RunOpenSsl("pkcs8 -passin pass:horse -in " + folder.Write("ours", ToText(ours)), &output),
              0);
    EXPECT_EQ(output, pem);
    EXPECT_EQ(ToText(KeyFactory::SavePrivateKey(KeyFactory::LoadPrivateKey(Secret(pem), Secret("any")))),
              pem);
    EXPECT_EQ(CryptoErrorOf([&] { KeyFactory::SavePrivateKey(key, SecureBuffer()); }), "empty pass phrase");
}

TEST(KeyFactoryTest, KeyFilesAreForTheirOwnerAlone) {
    const test::TempDir folder;
    const RsaPrivateKey& key = GeneratedKey();
    const std::string pem = ToText(KeyFactory::SavePrivateKey(key));
    const std::string path = folder.Write("key", "an older file, open to everybody");
    const auto mode = [&] {
        struct stat status {};
        ::stat(path.c_str(), &status);
        return status.st_mode & 07777;
    };
    const mode_t mask = ::umask(0);
    ::chmod(path.c_str(), 0666);
    KeyFactory::SavePrivateKeyFile(path, key);
    EXPECT_EQ(mode(), 0600U);
    EXPECT_EQ(folder.Read("key"), pem);
    ::umask(0777);
    KeyFactory::SavePrivateKeyFile(path, key, Secret("horse"));
    ::umask(mask);
    EXPECT_EQ(mode(), 0600U);
    EXPECT_EQ(ToText(KeyFactory::SavePrivateKey(KeyFactory::LoadPrivateKeyFile(path, Secret("horse")))), pem);
    KeyFactory::SavePrivateKeyFile(path, key);
    for (const mode_t open : {0604U, 0602U, 0601U, 0640U, 0620U, 0610U, 0644U}) {
        ::chmod(path.c_str(), open);
        EXPECT_EQ(CryptoErrorOf([&] { KeyFactory::LoadPrivateKeyFile(path); }),
                  "key file '" + path + "' is open to others");
    }
    for (const mode_t own : {0600U, 0400U}) {
        ::chmod(path.c_str(), own);
        EXPECT_EQ(ToText(KeyFactory::SavePrivateKey(KeyFactory::LoadPrivateKeyFile(path))), pem);
    }
    for (const std::string& bad : {folder.Path(), folder.File("none"), std::string("/dev/null")}) {
        EXPECT_EQ(test::ErrorOf([&] {
                      KeyFactory::LoadPrivateKeyFile(bad);
                  }).compare(0, 20 + bad.size(), "Couldn't read '" + bad + "': er"),
                  0)
            << bad;
    }
    EXPECT_NE(test::ErrorOf([&] { KeyFactory::SavePrivateKeyFile(folder.File("none/key"), key); }),
              "no exception");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.Path()), {}), 1) << "nothing is left";
}

TEST(KeyFactoryTest, TheFirstKeyOfTheKindIsTaken) {
    const std::string publicPem = kPublicPem;
    const std::string privatePem = kPrivatePem;
    const std::string certificate = "-----BEGIN CERTIFICATE-----\r\n!\r\n-----END CERTIFICATE-----\r\n";
    const std::string encrypted =
        "-----BEGIN ENCRYPTED PRIVATE KEY-----\nAAAA\n-----END ENCRYPTED PRIVATE KEY-----\n";
    const std::string broken = "-----BEGIN PUBLIC KEY-----\nAAAA\n-----END PUBLIC KEY-----\n";
    const std::string other = "-----BEGIN EC PRIVATE KEY-----\nAAAA\n-----END EC PRIVATE KEY-----\n";
    const char kNoPublic[] = "no public key in this text";
    const char kNoPrivate[] = "no private key in this text";
    const char kEncrypted[] = "the key needs a pass phrase";
    const struct {
        std::string text;
        const char* publicError;
        const char* privateError;
    } rows[] = {
        {"Bag Attributes\n  x: 1\n" + certificate + privatePem + publicPem, "no exception", "no exception"},
        {publicPem + broken + privatePem + other, "no exception", "no exception"},
        {broken + publicPem, kInvalidDer, kNoPrivate},
        {other + privatePem, kNoPublic, kUnsupported},
        {encrypted, kNoPublic, kEncrypted},
        {encrypted + publicPem + privatePem, "no exception", kEncrypted},
        {publicPem + encrypted, "no exception", kEncrypted},
        {certificate, kNoPublic, kNoPrivate},
        // All blocks must end with their own labels, even those that are skipped.
        {"-----BEGIN CERTIFICATE-----\n" + publicPem, kInvalidPem, kInvalidPem},
        {"-----BEGIN PUBLIC KEY-----\nAAAA\n-----END RSA PUBLIC KEY-----\n", kInvalidPem, kInvalidPem},
        {"-----BEGIN PUBLIC KEY-----\n" + publicPem, kInvalidPem, kInvalidPem},
        {"-----BEGIN NOPUBLIC KEY-----\n-----END NOPUBLIC KEY-----", kNoPublic, kNoPrivate},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(CryptoErrorOf([&] { KeyFactory::LoadPublicKey(row.text); }), row.publicError) << row.text;
        EXPECT_EQ(CryptoErrorOf([&] { LoadPrivate(row.text); }), row.privateError) << row.text;
    }
}

}  // namespace
}  // namespace zarip::crypto
