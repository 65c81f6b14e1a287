// SPDX-License-Identifier: MIT

#include <zarip/crypto/KeyFactory.h>

#include <gtest/gtest.h>

#include <map>

#include "Bytes.h"

namespace zarip::crypto {
namespace {

// oaep-vect.txt, example 1, of the test vectors that RSA Laboratories published for PKCS #1 version 2.1.
const char kOaepPem[] = R"(-----BEGIN RSA PRIVATE KEY-----
MIICXAIBAAKBgQCos7KEr461CzhwNKhg8UbEkZ8xh2PNbFWYyK5IEaHgq8TH4LCC
1pOl5/ztZ1z0ZoUSdywMvGSnQsbGMPUzyMxy9iroM8QL8lhC6YS7eL2/l8AQfVW9
tmL1xOD6uYRctRSO9zkt06r/k64ea2Z7s9QkdhbU9boQ1M/SJt6I058W+wIDAQAB
AoGAUzOc/befyEZqZVxzFqyoXFX9j23YmP2vEZUX709S6P2OJY35P+4YD6Dkqylp
PNg7FSpVPUrE0YEri5+lrw5/Vf5zBN9BVwkm8zEfFcTWWnMsSDEW7j09LQrzVJrZ
v3y/t4rYhPhNW+sEck3HNpsx3vN9DPU56c/N095lNynq1dECQQDTJzfnJn/+E0Gy
1cDRUKgbWG+zEyvtL41SYoZKnLnzCvOL5EhZjUE6Fy77gCwhrPHBHFIMLyakcdyt
IS6sfKOdAkEAzIhT0dVNpjD6wAT0cfKBx7iYLYIkpJDtvrM9Pj1cyTxHZXA9HdeR
ZC8fEWoN2FK+JBmyr3K/6aAw6GCwKItddwJADhK/FxjpzvVZm6HDiC/oBGqQh07v
zo8szCDk8nQfsKM6OEiuyckwX77L0tdoGZZ9RnGsxkMeQDeWjbN4eOaVwQJBAJUp
ew+Vovpn0AcH1gnf1PwFyJ2vwu9tbqVb7HceozNzTZJR55CC7NqGbv7xPEWeGmMT
hrfjVMiZ9fESyoXXFYMCQE9FbFAkk73A7Sq3VqOm7U1nNSppfUIW6TISsSemPVQR
zm+pjV2+/XMmPjcoFCdDgYFm7X3WNofdKoyh0vT72OE=
-----END RSA PRIVATE KEY-----
)";

TEST(RsaVectorsTest, OaepDecryptsWhatIsPublished) {
    const struct {
        const char* example;
        const char* message;
        const char* encryption;
    } rows[] = {
        {"1.3",
         "d94ae0832e6445ce42331cb06d531a82b1db4baad30f746dc916df24d4e3c2451fff59a6423eb0e1d02d4fe646cf699d"
         "fd818c6e97b051",
         "423736ed035f6026af276c35c0b3741b365e5f76ca091b4e8c29e2f0befee603595aa8322d602d2e625e95eb81b2f1c9"
         "724e822eca76db8618cf09c5343503a4360835b5903bc637e3879fb05e0ef32685d5aec5067cd7cc96fe4b2670b6eac3"
         "066b1fcf5686b68589aafb7d629b02d8f8625ca3833624d4800fb081b1cf94eb"},
        {"1.6", "26521050844271",
         "42cee2617b1ecea4db3f4829386fbd61dafbf038e180d837c96366df24c097b4ab0fac6bdf590d821c9f10642e681ad0"
         "5b8d78b378c0f46ce2fad63f74e0ad3df06b075d7eb5f5636f8d403b9059ca761b5c62bb52aa45002ea70baace08ded2"
         "43b9d8cbd62a68ade265832b56564e43a6fa42ed199a099769742df1539e8255"},
    };
    const std::string pem = kOaepPem;
    const RsaPrivateKey key = KeyFactory::LoadPrivateKey(pem.data(), static_cast<unsigned int>(pem.size()));
    for (const auto& row : rows) {
        const Bytes data = FromHex(row.encryption);
        const SecureBuffer message = key.Decrypt(RsaEncryption::kOAEPSHA1, data.data(), SizeOf(data));
        EXPECT_EQ(ToHex(message.GetData(), message.GetSize()), row.message) << row.example;
    }
}

// pss-vect.txt of the same: keys of 1024 and of 1025 bits, whose signatures begin with a byte for one bit.
const char kPssPem1[] = R"(-----BEGIN RSA PUBLIC KEY-----
MIGJAoGBAKVuSg5wEBdYmlGH3H6oQdFW8uwONq1SpE3+seYfetmR2MUQVv/tsWK0
wPKDoSqIo5Tf9SarcpHLswfOq/zgsd/VzZUICW1bK4tt9dZx72N3wJIcsjwnCnDi
WY5v+J0Z8QWswtPwyzXykoDhOGtvZMTvIuHh8g0M6M/7Ikm9miE3AgMBAAE=
-----END RSA PUBLIC KEY-----
)";
const char kPssPem2[] = R"(-----BEGIN RSA PUBLIC KEY-----
MIGJAoGBAdQMG8+Xpornzb2Ke/PjT6GdzKTvdaR0VDdflFFNiP7QBvuCn4QZ/4fW
MV2mih/zoJOOmrs0ZAEcMDrZkZnPDHx6i0d9zoKeiET2JbEV5enEpZz4+BE7aDQz
ai/SaJtHLLteXKvmdDUMWbbBfhdodPtC+Pw9F2oBftxh/TJsSzPJAgMBAAE=
-----END RSA PUBLIC KEY-----
)";

// SigVer15_186-3.rsp, 1024 bits with the exponent 3, of NIST's Cryptographic Algorithm Validation Program.
const char kSigVerPem[] = R"(-----BEGIN RSA PUBLIC KEY-----
MIGHAoGBAKjWis1BPF4ZXV7wThtPqvJCNly0UBlnVekuEhW6WYAqr7rb8lZN1VCV
artU+LHJF4ROXzYZXRCIxgDgfK2lwIDt5nn1Cz3jLPQCblFFQklcVLGQN2h5Gq6e
NvCCzTjpQa2om67K2mGrDdN61Ta8sKCUYnFZSDbpKrVRcwHUUXa1AgED
-----END RSA PUBLIC KEY-----
)";
TEST(RsaVectorsTest, WhatIsPublishedVerifiesOrDoesNot) {
    const std::map<std::string, const char*> keys = {
        {"pss1", kPssPem1}, {"pss2", kPssPem2}, {"sigver", kSigVerPem}};
    const std::map<std::string, RsaHash> hashes = {{"SHA1", RsaHash::kSHA1},
                                                   {"SHA256", RsaHash::kSHA256},
                                                   {"SHA384", RsaHash::kSHA384},
                                                   {"SHA512", RsaHash::kSHA512}};
    const auto check = [&](const std::vector<std::string>& row, const std::string& line) {
        const RsaPublicKey key = KeyFactory::LoadPublicKey(keys.at(row[1]));
        const auto kind = row[2] == "PSS" ? RsaSignature::kPSS : RsaSignature::kPKCS1;
        const Bytes message = FromHex(row[4]);
        const Bytes signature = FromHex(row[5]);
        EXPECT_EQ(key.Verify(kind, hashes.at(row[3]), message.data(), SizeOf(message), signature.data(),
                             SizeOf(signature)),
                  row[0] == "valid")
            << line;
    };
    EXPECT_EQ(ForEachRow("rsa-signatures.txt", check), 8);
}

}  // namespace
}  // namespace zarip::crypto
