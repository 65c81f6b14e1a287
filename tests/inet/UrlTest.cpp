// SPDX-License-Identifier: MIT

#include <gtest/gtest.h>

#include <ctime>
#include <stdexcept>
#include <string>

#include <zarip/inet/InetBase.h>
#include <zarip/inet/Request.h>
#include <zarip/inet/Response.h>
#include <zarip/inet/Url.h>

#include "cutil/chomp.h"
#include "cutil/url.h"
#include "inet/Address.h"
#include "inet/Wire.h"

namespace zarip::inet {
namespace {

using namespace std::string_literals;

TEST(UrlTest, SplitsIntoPartsAndPrintsThemAgain) {
    struct Row {
        const char *text, *scheme, *user, *password, *host;
        int port;
        const char *path, *query, *printed;  ///< null: as it was
    };
    const Row rows[] = {
        {"http://me:s%20t@cam.local:8080/a%20b/c?x=1&y=?", "http", "me", "s%20t", "cam.local", 8080,
         "/a%20b/c", "x=1&y=?", nullptr},
        {"http://cam/", "http", "", "", "cam", 0, "/", "", nullptr},
        {"a+b-c.1://h", "a+b-c.1", "", "", "h", 0, "", "", nullptr},
        {"rtsp://a@b:c:d@h/p@q", "rtsp", "a@b", "c:d", "h", 0, "/p@q", "", nullptr},
        {"http://[fe80::1%25eth0]:81/x", "http", "", "", "[fe80::1%25eth0]", 81, "/x", "", nullptr},
        {"file:///etc/x", "file", "", "", "", 0, "/etc/x", "", nullptr},
        {"/only/path?u=http://x/", "", "", "", "", 0, "/only/path", "u=http://x/", nullptr},
        {"//two/slashes", "", "", "", "", 0, "//two/slashes", "", nullptr},
        {"?q", "", "", "", "", 0, "", "q", nullptr},
        {"host:99/x", "", "", "", "host", 99, "/x", "", nullptr},
        {"http://u:@h:/p?#fragment?", "http", "u", "", "h", 0, "/p", "", "http://u@h/p"},
        {"http://h:80abc/", "http", "", "", "h", 80, "/", "", "http://h:80/"},
        {"http://h:65617/", "http", "", "", "h", 81, "/", "", "http://h:81/"},
        {"http://h:x", "http", "", "", "h", 0, "", "", "http://h"},
    };
    for (const Row& row : rows) {
        const Url url(row.text);
        EXPECT_EQ(url.GetScheme(), row.scheme) << row.text;
        EXPECT_EQ(url.GetUser(), row.user) << row.text;
        EXPECT_EQ(url.GetPassword(), row.password) << row.text;
        EXPECT_EQ(url.GetHost(), row.host) << row.text;
        EXPECT_EQ(url.GetPort(), row.port) << row.text;
        EXPECT_EQ(url.GetPath(), row.path) << row.text;
        EXPECT_EQ(url.GetQuery(), row.query) << row.text;
        EXPECT_EQ(url.ToString(), row.printed != nullptr ? row.printed : row.text);
    }
    EXPECT_EQ(Url().ToString(), "");
    EXPECT_EQ(Url().GetPort(), 0);
}

TEST(UrlTest, RejectsWhatIsNoUrl) {
    const std::string texts[] = {"",
                                 "http://",
                                 "http://?q",
                                 "://h",
                                 "1a://h",
                                 "a b://h",
                                 "#x",
                                 "?",
                                 "http://a b/",
                                 "/a\r\nb",
                                 "/\x7F",
                                 "/a\0b"s,
                                 "@h",
                                 ":p@h",
                                 "u@",
                                 ":80",
                                 "http://u@/p",
                                 "http://a:1:2/",
                                 "http://[::1",
                                 "http://[]/",
                                 "http://[::1]x/",
                                 "http://[::1]]/",
                                 "http://a]/",
                                 "http://[[a]/",
                                 "http://h:[1]"};
    for (const std::string& text : texts) {
        try {
            const Url url(text);
            ADD_FAILURE() << text << " was taken for " << url.ToString();
        } catch (const std::invalid_argument& e) {
            // what() ends at a zero byte.
            EXPECT_STREQ(e.what(), ("Invalid uri: " + text).c_str());
        }
    }
}

TEST(UrlTest, IsAValue) {
    Url first("http://a:1/x");
    Url second("ftp://u:p@b/y?z");
    first.swap(second);
    EXPECT_EQ(first.ToString(), "ftp://u:p@b/y?z");
    EXPECT_EQ(second.ToString(), "http://a:1/x");
    const Url copy(first);
    first = second;
    EXPECT_EQ(copy.ToString(), "ftp://u:p@b/y?z");
    EXPECT_EQ(first.ToString(), "http://a:1/x");
}

TEST(UrlTest, GivesTheHostAsAnAddress) {
    struct Row {
        std::string url, ipv4, ipv6;
        int port;
    };
    const Row rows[] = {
        {"http://192.168.100.200:8080/x", "192.168.100.200", "", 8080},
        {"http://cam", "cam", "", 0},
        {"http://[fe80::1]:81/", "", "fe80::1", 81},
        {"http://[::]/", "", "::", 0},
        {"http://sixteen-is-long-/", "", "", 0},  // a longer name than the field
        {"http://[" + std::string(67, 'a') + "]/", "", std::string(67, 'a'), 0},
        {"http://[" + std::string(68, 'a') + "]/", "", "", 0},
        {"/path", "", "", 0},
    };
    for (const Row& row : rows) {
        _ipaddr_t address{"old", "old", 7};
        Url(row.url).GetIpAddr(address);
        EXPECT_EQ(address.ipv4, row.ipv4) << row.url;
        EXPECT_EQ(address.ipv6, row.ipv6) << row.url;
        EXPECT_EQ(address.port, row.port) << row.url;
    }
}

TEST(UrlTest, EncodesAndDecodes) {
    EXPECT_EQ(Url::Encode("aZ09-._~"), "aZ09-._~");
    EXPECT_EQ(Url::Encode("a b/+%\0\xE4\n"s), "a%20b%2F%2B%25%00%E4%0A");
    EXPECT_EQ(Url::Encode(""), "");
    EXPECT_EQ(Url::Decode(""), "");
    EXPECT_EQ(Url::Decode("a%20b+c%2f%2B%e4"), "a b+c/+\xE4");
    std::string all;
    for (int c = 1; c < 256; ++c) {
        all += static_cast<char>(c);
    }
    EXPECT_EQ(Url::Decode(Url::Encode(all)), all);

    char out[7] = "";
    EXPECT_EQ(cutil::url_encode("a b", 3, out, 6), 5);
    EXPECT_STREQ(out, "a%20b");
    EXPECT_EQ(cutil::url_encode("a b", 3, out, 5), -1);
    EXPECT_EQ(cutil::url_encode("", 0, out, 0), -1);
    EXPECT_EQ(cutil::url_decode("a%20b", 5, out, 4), 3);
    EXPECT_STREQ(out, "a b");
    EXPECT_EQ(cutil::url_decode("a%20b", 5, out, 3), -1);
}

TEST(UrlTest, DecodingEndsAtAZeroByte) {
    EXPECT_EQ(Url::Decode("/admin%00.jpg"), "/admin");
    EXPECT_EQ(Url::Decode("a\0b"s), "a");
}

TEST(UrlTest, DecodingThrowsABareText) {
    for (const char* text : {"%", "%4", "a%", "%4g", "%g4", "%%41", "%+1"}) {
        EXPECT_EQ(ParserErrorOf([&] { Url::Decode(text); }), "the text url_decode() failed") << text;
    }
}

TEST(ChompTest, LinesLoseTheirEnd) {
    const std::pair<const char*, const char*> rows[] = {{"a\r\n", "a"},   {"a\n", "a"},       {"a\r", "a"},
                                                        {"a\n\r", "a\n"}, {"a\r\r\n", "a\r"}, {"\n", ""},
                                                        {"", ""}};
    for (const auto& [text, expected] : rows) {
        std::string line = text;
        cutil::chomp(line.data());
        EXPECT_STREQ(line.c_str(), expected);
    }
}

TEST(InetBaseTest, HoldsTimeAndAddresses) {
    const auto now = static_cast<unsigned int>(::time(nullptr));
    InetBase base;
    EXPECT_GE(base.GetTimeStamp().seconds, now);
    EXPECT_LE(base.GetTimeStamp().seconds, now + 600);
    EXPECT_LT(base.GetTimeStamp().microseconds, 1000000U);
    EXPECT_STREQ(base.GetDest().ipv4, "0.0.0.0");
    EXPECT_STREQ(base.GetDest().ipv6, "");
    EXPECT_EQ(base.GetDest().port, 0);
    EXPECT_STREQ(base.GetSource().ipv4, "0.0.0.0");
    base.SetTimeStamp({1, 2});
    base.SetDest({"1.2.3.4", "", 5});
    base.SetSource({"", "::1", 6});
    const InetBase copy(base);
    EXPECT_EQ(copy.GetTimeStamp().microseconds, 2U);
    EXPECT_STREQ(copy.GetDest().ipv4, "1.2.3.4");
    EXPECT_STREQ(copy.GetSource().ipv6, "::1");
    EXPECT_EQ(Request().GetDest().port, 0);
    EXPECT_STREQ(Response().GetSource().ipv4, "0.0.0.0");
}

TEST(InetBaseTest, ReadsAddressTexts) {
    struct Row {
        std::string text, ipv4, ipv6;
        int port;
    };
    const Row rows[] = {
        {"239.255.255.250:1900", "239.255.255.250", "", 1900},
        {"1.2.3.4/80", "1.2.3.4", "", 80},
        {"1.2.3.4", "1.2.3.4", "", 0},
        {"::1", "", "::1", 0},
        {"fe80::1/65535", "", "fe80::1", 65535},
        {"sixteen-is-long-:9", "", "", 9},
        {std::string(68, ':'), "", "", 0},
        {"", "", "", 0},
    };
    for (const Row& row : rows) {
        const _ipaddr_t address = ParseAddress(row.text);
        EXPECT_EQ(address.ipv4, row.ipv4) << row.text;
        EXPECT_EQ(address.ipv6, row.ipv6) << row.text;
        EXPECT_EQ(address.port, row.port) << row.text;
    }
}

}  // namespace
}  // namespace zarip::inet
