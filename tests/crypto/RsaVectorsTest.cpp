// SPDX-License-Identifier: MIT

#include <zarip/crypto/KeyFactory.h>

#include <gtest/gtest.h>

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
const char kSigVerMessage[] =
    "d73829497cddbe41b705faac50e7899fdb5a38bf3a459e536357029e64f8796ba47f4fe96ba5a8b9a4396746e2164f55"
    "a25368ddd0b9a5188c7ac3da2d1f742286c3bdee697f9d546a25efcfe53191d743fcc6b47833d993d08804daeca78fb9"
    "076c3c017f53e33a90305af06220974d46bf19ed3c9b84edbae98b45a8771258";

TEST(RsaVectorsTest, WhatIsPublishedVerifiesOrDoesNot) {
    const struct {
        const char* what;
        const char* pem;
        RsaSignature kind;
        RsaHash hash;
        const char* message;
        const char* signature;
        bool isGood;
    } rows[] = {
        {"PSS example 1.4", kPssPem1, RsaSignature::kPSS, RsaHash::kSHA1, "bc656747fa9eafb3f0",
         "4609793b23e9d09362dc21bb47da0b4f3a7622649a47d464019b9aeafe53359c178c91cd58ba6bcb78be0346a7bc637f"
         "4b873d4bab38ee661f199634c547a1ad8442e03da015b136e543f7ab07c0c13e4225b8de8cce25d4f6eb8400f81f7e18"
         "33b7ee6e334d370964ca79fdb872b4d75223b5eeb08101591fb532d155a6de87",
         true},
        {"PSS example 2.4", kPssPem2, RsaSignature::kPSS, RsaHash::kSHA1,
         "a7182c83ac18be6570a106aa9d5c4e3dbbd4afaeb0c60c4a23e1969d79ff",
         "009cd2f4edbe23e12346ae8c76dd9ad3230a62076141f16c152ba18513a48ef6f010e0e37fd3df10a1ec629a0cb5a3b5"
         "d2893007298c30936a95903b6ba85555d9ec3673a06108fd62a2fda56d1ce2e85c4db6b24a81ca3b496c36d4fd06eb7c"
         "9166d8e94877c42bea622b3bfe9251fdc21d8d5371badad78a488214796335b40b",
         true},
        {"SHA1", kSigVerPem, RsaSignature::kPKCS1, RsaHash::kSHA1, kSigVerMessage,
         "175015bda50abe0fa7d39a8353885ca01be3a7e7fcc55045744111362ee1914473a48dc537d956294b9e20a1ef661d58"
         "537acdc8de908fa050630fcc272e6d001045e6fdeed2d10531c8603334c2e8db39e73e6d9665ee1343f9e4198302d220"
         "1b44e8e8d06b3ef49cee6197582163a8490089ca654c0012fce1ba6511089750",
         true},
        {"SHA256", kSigVerPem, RsaSignature::kPKCS1, RsaHash::kSHA256, kSigVerMessage,
         "0b20e5093c2a926233108afbdd851b88eeb554f4beaa7b18e51519f7d0ec53b181a3b03e8484ba8de2aa7864a402e220"
         "8e84ec9914af9d776ed13c48bdeb6484254de169318a87c40f2265ff16714eae8aee2bc9c3cb4dee045e4f5d9d625210"
         "121bfcf2bed8d3ffa602ce27fff4e61cf9bb650e71a6921ae6ffa296cb11bdbb",
         true},
        {"the digest moved to the left", kSigVerPem, RsaSignature::kPKCS1, RsaHash::kSHA256,
         "a4397d9ab677aaa13a68a09de9ae0ed4045d479aa0ff3a7242dca477ab7884faf55cd06ddf19667f668b4589955bfd29"
         "9dc7642c28a68bb2eba6f08c7ad9f5e96170913270c6463256a0537a72b32a04e5662416ecda74696d275a8bcfe99982"
         "0ffc2ab210833201332f323828be7dac04c1f01f93a3dde1efe7483a51b1560d",
         "9313380722659eeccf8be943fbf514e90fb19657dfb410a50bdfc0cfb058a58e56bbae71ea1a30ecee08ca5d31a2d0bc"
         "d3f5a967a3794259c03635ee24cf2a15303ddb5962ae9747d72e83f630580600ba64d24bc4014c5d44640b2369b45fb0"
         "9c2ba20721e0ae27d1a32546afa1bd023aa61079cea65389f55c31cfedb460b3",
         false},
        {"no zero behind the padding", kSigVerPem, RsaSignature::kPKCS1, RsaHash::kSHA256,
         "e4690fb08396a8bf07377778a447dbd14c771024bd2353cbbd8446eda42795971c9eda0f2575be655c68614a7cd2fd25"
         "2569c664dc291410548ec3a5eb06da2078a66c59441cbc9356e5a452f4c0386d6662a663fd6b61f254997ee6d63b5e30"
         "80e98d37e873ea737f17083713f7d5ce98ca79ca27d18199470c3d596caf66ed",
         "477a7d6ff281bee7d56ac9cdc7f041b7497483f07a3cea5667ff178233219f75da7b88d9fc854a22ef541af3a5be8fb3"
         "0b4e50bcb6d130e11f6c18eadec5d10f9895d654c0947aad152ba395c1039d7a8ff41b829179984a513f1abeb5a748bf"
         "248af1ea0152093d9fafb5d18e4cf91bd3b57ddd18b6984d976e6bef58cb30ec",
         false},
        {"SHA384", kSigVerPem, RsaSignature::kPKCS1, RsaHash::kSHA384, kSigVerMessage,
         "7e3ccb6ab03b419a3e54f81337a3c3f72e8c65bbd19ddd50246a36f51f58741ec245d2d0f07677a4f88aa3b1caeecdff"
         "e5fd6edcf8b8bcfb569637ad02eb154d17b87a8f00d0e618a7f4a70ce407f20359153e5f4a4d9744f3f3ff44120c08a4"
         "60500f030fd3398e97fcaef9d0a7e2acef19a81f706805be5fc003d78e5b29c0",
         true},
        {"SHA512", kSigVerPem, RsaSignature::kPKCS1, RsaHash::kSHA512, kSigVerMessage,
         "8b57a6f91606ba4813b83536581eb15d72875dcbb0a514b4c03b6df8f202fa8556e4002122bedaf26eaa107ece486075"
         "2379ec8baa64f40098be92a4214b69e98b24ae1cc4d2f457cff4f405a82ef94c5f8dfaadd3078d7a9224887db86c3218"
         "bf53c9779ed09895b2cfb84f1fad2e5b1f8e4b209c5785b9ce332cd41356c171",
         true},
    };
    for (const auto& row : rows) {
        const Bytes message = FromHex(row.message);
        const Bytes signature = FromHex(row.signature);
        const RsaPublicKey key = KeyFactory::LoadPublicKey(row.pem);
        EXPECT_EQ(key.Verify(row.kind, row.hash, message.data(), SizeOf(message), signature.data(),
                             SizeOf(signature)),
                  row.isGood)
            << row.what;
    }
}

}  // namespace
}  // namespace zarip::crypto
