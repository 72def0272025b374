// The DHCPDISCOVER byte for byte and the checks and option walk of replies.
#include "libs/sdmextend/DhcpMessage.h"

#include <gtest/gtest.h>

#include <cstring>

namespace
{
// Four different bytes, so that their order shows: on a little-endian machine the number lies in
// memory as 44 33 22 11, which is how the DISCOVER test expects it.
constexpr DWORD XID = 0x11223344;

// A reply to XID with the options given (after the cookie).
std::vector<BYTE> Reply(const std::vector<BYTE>& options, BYTE op = 2, DWORD xid = XID,
                        bool cookie = true)
{
    // The fixed header takes 236 bytes and the cookie four more, so the options begin at index
    // 240.
    std::vector<BYTE> m(240, 0);
    m[0] = op;
    std::memcpy(&m[4], &xid, 4);
    if (cookie)
    {
        const BYTE c[4] = {99, 130, 83, 99};
        std::memcpy(&m[236], c, 4);
    }
    m.insert(m.end(), options.begin(), options.end());
    return m;
}
} // namespace

TEST(DhcpMessage, DiscoverByteForByte)
{
    for (const bool wpad : {false, true})
    {
        const auto m = BuildDhcpDiscover(XID, nullptr, wpad);
        // The options take 3 bytes for the message type, 3 for option 116, 10 for the vendor
        // class, 7 or 8 for the request list and 1 for the end mark. That is 24 or 25 on top of
        // 240.
        ASSERT_EQ(m.size(), wpad ? 265u : 264u);
        // The transaction id fills bytes 4 to 7, and the 0x80 in byte 10 is the broadcast flag,
        // which asks the server to broadcast its reply.
        std::vector<BYTE> head = {1, 1, 6, 0, 0x44, 0x33, 0x22, 0x11, 0, 0, 0x80, 0};
        EXPECT_EQ(std::vector<BYTE>(m.begin(), m.begin() + 12), head);
        // The address and name fields between the flags and the cookie all stay zero.
        EXPECT_EQ(std::vector<BYTE>(m.begin() + 12, m.begin() + 236), std::vector<BYTE>(224, 0));
        EXPECT_EQ(std::vector<BYTE>(m.begin() + 236, m.begin() + 240),
                  (std::vector<BYTE>{99, 130, 83, 99}));
        std::vector<BYTE> options = {53,  1,   1,   116, 1,   1,   60,  8,
                                     'M', 'S', 'F', 'T', ' ', '5', '.', '0'};
        // Option 252, the WPAD URL, is on the request list only when the caller wants it.
        if (wpad)
            options.insert(options.end(), {55, 6, 1, 15, 3, 252, 44, 6});
        else
            options.insert(options.end(), {55, 5, 1, 15, 3, 44, 6});
        options.push_back(255);
        EXPECT_EQ(std::vector<BYTE>(m.begin() + 240, m.end()), options);
    }
    const auto named = BuildDhcpDiscover(XID, "pc1", false);
    // The name adds a code byte, a length byte and 3 characters: 264 + 5 = 269. It starts at 246,
    // behind two options of 3 bytes each, and has no NUL.
    EXPECT_EQ(named.size(), 269u);
    EXPECT_EQ(std::vector<BYTE>(named.begin() + 246, named.begin() + 251),
              (std::vector<BYTE>{12, 3, 'p', 'c', '1'}));
}

TEST(DhcpMessage, OnlyRepliesToUsCount)
{
    // The first three refused rows each differ from the accepted reply in one point only. The last
    // is a byte short of the 240 that header and cookie need.
    struct
    {
        const char* what;
        std::vector<BYTE> datagram;
        bool ours;
    } const cases[] = {
        {"reply", Reply({255}), true},
        {"request of another client", Reply({255}, 1), false},
        {"another transaction", Reply({255}, 2, 0x11223345), false},
        {"no cookie", Reply({255}, 2, XID, false), false},
        {"too short", std::vector<BYTE>(239, 0), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsDhcpReplyFor(c.datagram.data(), c.datagram.size(), XID), c.ours) << c.what;
}

TEST(DhcpMessage, OptionWalkIsBoundedByTheDatagram)
{
    const std::vector<BYTE> full = {0,   0,   53,  1,   2,                          // pads, OFFER
                                    1,   4,   255, 255, 255, 0,                     // mask
                                    3,   8,   10,  0,   0,   1,   10,  0,   0,   2, // two gateways
                                    6,   4,   10,  0,   0,   53,                    // DNS
                                    44,  4,   10,  0,   0,   44,                    // WINS
                                    15,  12,  'c', 'o', 'r', 'p', '.', 'e', 'x', 'a',
                                    'm', 'p', 'l', 'e',              // suffix, then at once
                                    252, 5,   'h', 't', 't', 'p', 0, // text cut at its NUL
                                    255, 1,   2,   3};
    const auto reply = Reply(full);
    SDhcpSettings s;
    ParseDhcpOptions(reply.data(), reply.size(), s);
    EXPECT_TRUE(s.offer);
    EXPECT_EQ(s.subnetMask, "255.255.255.0");
    // The option carries eight bytes, two gateways; the first is taken.
    EXPECT_EQ(s.gateway, "10.0.0.1");
    EXPECT_EQ(s.dnsServer, "10.0.0.53");
    EXPECT_EQ(s.winsServer, "10.0.0.44");
    // Nothing but the length byte ends the suffix. A reader looking for a NUL would run on into
    // option 252.
    EXPECT_EQ(s.domainSuffix, "corp.example");
    EXPECT_EQ(s.wpadUrl, "http");

    // An option that runs past the datagram is not taken; what came before is.
    const auto truncated = Reply({6, 4, 10, 0, 0, 53, 252, 40, 'h', 't', 't', 'p'});
    SDhcpSettings t;
    // Option 252 announces 40 bytes and only 4 follow.
    ParseDhcpOptions(truncated.data(), truncated.size(), t);
    EXPECT_EQ(t.dnsServer, "10.0.0.53");
    EXPECT_EQ(t.wpadUrl, "");
    // A length byte missing at the very end, and a text longer than 127 characters.
    const auto cut = Reply({15});
    SDhcpSettings u;
    ParseDhcpOptions(cut.data(), cut.size(), u);
    EXPECT_EQ(u.domainSuffix, "");
    std::vector<BYTE> longText = {252, 200};
    longText.insert(longText.end(), 200, 'a');
    const auto long200 = Reply(longText);
    SDhcpSettings v;
    ParseDhcpOptions(long200.data(), long200.size(), v);
    // All 200 bytes are present in the datagram, so it is the limit on the text that cuts it here.
    EXPECT_EQ(v.wpadUrl, std::string(127, 'a'));
    // Short addresses give nothing.
    const auto shortAddress = Reply({1, 2, 255, 255, 255});
    SDhcpSettings w;
    ParseDhcpOptions(shortAddress.data(), shortAddress.size(), w);
    // Two bytes are too few for an IPv4 address, so the field stays empty instead of being filled
    // in part.
    EXPECT_EQ(w.subnetMask, "");
}
