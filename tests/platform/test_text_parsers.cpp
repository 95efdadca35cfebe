// The line-oriented parsers of the Linux backend on fixture files (tests/fixtures/platform),
// odd ones included: no trailing newline, IPv6-only entries, truncated lease blocks.
#include <gtest/gtest.h>
#include <net/if_arp.h>

#include "platform/linux/parsers/DhcpLease.h"
#include "platform/linux/parsers/InterfaceType.h"
#include "platform/linux/parsers/Ipv4Text.h"
#include "platform/linux/parsers/KernelRelease.h"
#include "platform/linux/parsers/MemoryMaps.h"
#include "platform/linux/parsers/ProcNetDev.h"
#include "platform/linux/parsers/ProcessText.h"
#include "platform/linux/parsers/ResolverConfig.h"
#include "platform/linux/parsers/SysfsText.h"
#include "platform/linux/parsers/UdevDatabase.h"
#include "tests/platform/FixtureFiles.h"

namespace vlm::platform::parsers {
namespace {

using test::fixtureText;
using Strings = std::vector<std::string>;

TEST(ProcNetDevParser, ReadsCountersAndSkipsHeadersAndShortLines) {
  for (const char* file : {"proc/net_dev.txt", "proc/net_dev_no_newline.txt"}) {
    SCOPED_TRACE(file);
    // Both fixtures must give the same four rows; the second one lacks a final newline after its
    // last line.
    auto rows = parseProcNetDev(fixtureText(file));
    // Exactly four rows means header lines and lines too short to hold counters were skipped.
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0].name, "lo");
    EXPECT_EQ(rows[0].rxBytes, 3267u);
    EXPECT_EQ(rows[0].txPackets, 29u);
    // A counter as wide as the name column leaves no space after the colon.
    EXPECT_EQ(rows[1].name, "eth0");
    // The largest unsigned 64-bit value must be read exactly, with no overflow or clamping.
    EXPECT_EQ(rows[1].rxBytes, 18446744073709551615ull);
    EXPECT_EQ(rows[1].txBytes, 79838u);
    EXPECT_EQ(rows[2].name, "wlan0");
    // Counters beyond 32 bits must come through whole.
    EXPECT_EQ(rows[2].rxBytes, 5000000000ull);
    EXPECT_EQ(rows[2].txBytes, 6000000000ull);
    EXPECT_EQ(rows[2].txPackets, 5000000u);
    EXPECT_EQ(rows[3].name, "veth-x9");  // the last line, unterminated in one file
    EXPECT_EQ(rows[3].txBytes, 456u);
  }
}

TEST(UdevDatabaseParser, FindsTheModelNameOnlyWhenItHasText) {
  // udevProperty gives the value after "E:" and the key plus "=", or nullopt.
  EXPECT_EQ(udevProperty(fixtureText("udev/n2"), "ID_MODEL_FROM_DATABASE"),
            "82574L Gigabit Network Connection");
  EXPECT_EQ(udevProperty(fixtureText("udev/n2"), "ID_NET_DRIVER"), "e1000e");
  // ID_MODEL is a prefix of ID_MODEL_FROM_DATABASE, which is present, so getting nullopt here
  // shows that a key only matches in full.
  EXPECT_EQ(udevProperty(fixtureText("udev/n2"), "ID_MODEL"), std::nullopt);
  // Present but empty, in a record without a trailing newline.
  auto sparse = fixtureText("udev/n5_empty_model");
  EXPECT_EQ(udevProperty(sparse, "ID_MODEL_FROM_DATABASE"), std::nullopt);
  EXPECT_EQ(udevProperty(sparse, "SYSTEMD_ALIAS"), "/sys/subsystem/net/devices/vethA");
  // Only "E:" lines are properties.
  EXPECT_EQ(udevProperty("I:ID_MODEL_FROM_DATABASE=x\nS:ID_MODEL_FROM_DATABASE=y\n",
                         "ID_MODEL_FROM_DATABASE"),
            std::nullopt);
}

TEST(LeaseParsers, NetworkdLeaseTakesTimesFromTheFileAndDropsIpv6) {
  // The second argument is the file's time. obtained is that time, and expires adds the lease's
  // lifetime: 1,700,003,600 − 1,700,000,000 = 3,600 s.
  auto lease = parseNetworkdLease(fixtureText("leases/networkd_3"), 1'700'000'000);
  ASSERT_TRUE(lease);
  EXPECT_EQ(lease->address, "192.168.122.45");
  EXPECT_EQ(lease->mask, "255.255.255.0");
  EXPECT_EQ(lease->server, "192.168.122.1");
  EXPECT_EQ(lease->routers, (Strings{"192.168.122.1", "192.168.122.254"}));
  EXPECT_EQ(lease->dnsServers, (Strings{"192.168.122.1", "9.9.9.9"}));
  EXPECT_EQ(lease->obtained, 1'700'000'000);
  EXPECT_EQ(lease->expires, 1'700'003'600);

  // Here the lifetime is 1,600,086,400 − 1,600,000,000 = 86,400 s.
  lease = parseNetworkdLease(fixtureText("leases/networkd_no_dns_no_newline"), 1'600'000'000);
  ASSERT_TRUE(lease);
  EXPECT_EQ(lease->address, "10.20.30.40");
  EXPECT_EQ(lease->server, "10.20.0.1");
  EXPECT_TRUE(lease->dnsServers.empty());
  EXPECT_EQ(lease->expires, 1'600'086'400);  // LIFETIME is the unterminated last line

  // Without a file time nothing is known about when.
  lease = parseNetworkdLease(fixtureText("leases/networkd_3"), 0);
  ASSERT_TRUE(lease);
  EXPECT_EQ(lease->obtained, 0);
  EXPECT_EQ(lease->expires, 0);

  // Without an address line no lease is returned, however many other fields there are.
  EXPECT_FALSE(parseNetworkdLease("# nothing here\nDNS=1.1.1.1\n", 5));
  // An IPv6 address alone gives no lease.
  EXPECT_FALSE(parseNetworkdLease("ADDRESS=fe80::1\n", 5));
}

TEST(LeaseParsers, NetworkManagerLeaseInBothOfItsFormats) {
  // In this format obtained comes from the file time passed in, while expires stays 0 and the
  // server is empty.
  auto internal = parseNetworkManagerLease(
      fixtureText("leases/internal-4a1c0d3e-8f7b-4c2e-9d55-1b2c3d4e5f60-wlan0.lease"),
      1'650'000'000);
  ASSERT_TRUE(internal);
  EXPECT_EQ(internal->address, "192.168.1.77");
  EXPECT_EQ(internal->server, "");
  EXPECT_EQ(internal->obtained, 1'650'000'000);
  EXPECT_EQ(internal->expires, 0);

  // In this format the times come from the lease text: the file time of 1 passed in appears in
  // neither result, and obtained is 7,200 s before expires.
  auto dhclient = parseNetworkManagerLease(
      fixtureText("leases/dhclient-4a1c0d3e-8f7b-4c2e-9d55-1b2c3d4e5f60-eth1.lease"), 1);
  ASSERT_TRUE(dhclient);
  EXPECT_EQ(dhclient->interfaceName, "eth1");
  EXPECT_EQ(dhclient->address, "172.16.5.20");
  EXPECT_EQ(dhclient->mask, "255.255.240.0");
  EXPECT_EQ(dhclient->server, "172.16.0.1");
  EXPECT_EQ(dhclient->dnsServers, (Strings{"172.16.0.2", "172.16.0.3"}));
  EXPECT_EQ(dhclient->expires, 1'551'819'623);  // 2019-03-05 21:00:23 UTC
  EXPECT_EQ(dhclient->obtained, 1'551'819'623 - 7200);
}

TEST(LeaseParsers, DhclientFileKeepsFinishedIpv4LeasesInFileOrder) {
  // The result keeps only IPv4 lease blocks that are complete, in the order they appear in the
  // file.
  auto leases = parseDhclientLeases(fixtureText("leases/dhclient.leases"));
  // The lease6 block is skipped and the last block, cut off by the end of the file, too.
  ASSERT_EQ(leases.size(), 3u);
  EXPECT_EQ(leases[0].interfaceName, "eth0");
  EXPECT_EQ(leases[0].address, "192.168.0.10");
  EXPECT_EQ(leases[0].expires, 1'704'960'000);  // 2024-01-11 08:00:00 UTC
  // obtained is expires less 86,400 s.
  EXPECT_EQ(leases[0].obtained, 1'704'960'000 - 86'400);
  EXPECT_EQ(leases[1].address, "192.168.0.11");
  EXPECT_EQ(leases[1].server, "192.168.0.2");
  EXPECT_TRUE(leases[1].dnsServers.empty());
  EXPECT_EQ(leases[1].expires, 1'705'000'000);  // "epoch" form
  EXPECT_EQ(leases[1].obtained, 1'705'000'000 - 3600);
  EXPECT_EQ(leases[2].interfaceName, "wlan1");
  // A "never" expiry leaves both times at 0.
  EXPECT_EQ(leases[2].expires, 0);  // "never"
  EXPECT_EQ(leases[2].obtained, 0);
}

TEST(LeaseParsers, DhclientTimes) {
  struct Case {
    const char* text;
    int64_t seconds;
  };
  // Each text gives seconds since 1970 UTC, with 0 for anything invalid, so the real epoch row and
  // every rejected form give the same 0. 2,147,483,648 is one past the 32-bit signed range. An
  // impossible date (February 30), hour 24, a missing time, dashed dates and empty text are all
  // rejected.
  const Case cases[] = {
      {"2 2019/03/05 21:00:23", 1'551'819'623},
      {"4 1970/01/01 00:00:00", 0},
      {"0 2038/01/19 03:14:08", 2'147'483'648},
      {"epoch 1705000000", 1'705'000'000},
      {"never", 0},
      {"2 2019/02/30 00:00:00", 0},
      {"2 2019/03/05 24:00:00", 0},
      {"2 2019/03/05", 0},
      {"2 2019-03-05 21:00:23", 0},
      {"", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(parseDhclientTime(c.text), c.seconds) << c.text;
}

TEST(LeaseParsers, CurrentLeaseIsOneWhoseAddressIsHeldAndExpiresLast) {
  auto leases = parseDhclientLeases(fixtureText("leases/dhclient.leases"));
  struct Case {
    Strings held;
    std::optional<std::string> address;
  };
  // Only leases whose address is in the held list count, and the latest expiry wins. In the second
  // row .11 expires at 1,705,000,000, after .10 at 1,704,960,000. No held match, or an empty list,
  // gives nullopt.
  const Case cases[] = {
      {{"192.168.0.10"}, "192.168.0.10"},
      {{"192.168.0.10", "192.168.0.11"}, "192.168.0.11"},
      {{"10.9.8.7", "192.168.0.10"}, "192.168.0.10"},  // "never" counts as unknown (0)
      {{"1.2.3.4"}, std::nullopt},
      {{}, std::nullopt},
  };
  for (const auto& c : cases) {
    auto picked = pickCurrentLease(leases, c.held);
    // Only addresses are compared, with a null pick turned into nullopt.
    EXPECT_EQ(picked ? std::optional(picked->address) : std::nullopt, c.address);
  }
  // On equal expiry the later candidate (the newer file entry) wins.
  DhcpLease first, second;
  first.address = second.address = "10.0.0.1";
  first.expires = second.expires = 5;
  first.server = "a";
  second.server = "b";
  EXPECT_EQ(pickCurrentLease({first, second}, {"10.0.0.1"})->server, "b");
}

TEST(ResolverParsers, ResolvedLinkStateKeepsIpv4ServersOnly) {
  // IPv6 servers are dropped and the IPv4 ones keep their order; current is the IPv4 current
  // server.
  auto dns = parseResolvedLinkState(fixtureText("resolved/netif_4"));
  EXPECT_EQ(dns.servers, (Strings{"192.168.122.1", "9.9.9.9", "1.1.1.1"}));
  EXPECT_EQ(dns.current, "192.168.122.1");
  // With only IPv6 servers, both the list and current come out empty.
  auto ipv6Only = parseResolvedLinkState(fixtureText("resolved/netif_7_ipv6_only"));
  EXPECT_TRUE(ipv6Only.servers.empty());
  EXPECT_EQ(ipv6Only.current, "");
}

TEST(ResolverParsers, ServerTokens) {
  struct Case {
    const char* token;
    std::optional<std::string> ipv4;
  };
  // A port after ":", an interface after "%" and a server name after "#" are cut from an IPv4
  // address. IPv6 forms (bare, bracketed with a port, or with a zone), host names and empty text
  // give nullopt.
  const Case cases[] = {
      {"192.168.1.1", "192.168.1.1"},
      {"9.9.9.9:853", "9.9.9.9"},
      {"9.9.9.9#dns.quad9.net", "9.9.9.9"},
      {"1.1.1.1:853%3#one.one", "1.1.1.1"},
      {"1.1.1.1%eth0", "1.1.1.1"},
      {"2620:fe::fe", std::nullopt},
      {"[2620:fe::9]:853", std::nullopt},
      {"fe80::1%4", std::nullopt},
      {"::1", std::nullopt},
      {"dns.example", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(resolvedServerIpv4(c.token), c.ipv4) << c.token;
}

TEST(ResolverParsers, ResolvConfNameserversInOrder) {
  // Only lines starting with the exact word nameserver count; a commented line and "nameservers"
  // are skipped.
  EXPECT_EQ(parseResolvConf(fixtureText("resolved/resolv.conf")),
            (Strings{"10.0.0.53", "10.0.0.54", "10.0.0.55"}));
  // The last line is read even without a newline.
  EXPECT_EQ(parseResolvConf("nameserver 10.1.1.1"), Strings{"10.1.1.1"});  // no newline
  EXPECT_TRUE(parseResolvConf("#nameserver 10.1.1.1\nnameservers 10.1.1.2\n").empty());
}

TEST(KernelReleaseParser, LeadingNumbersOfTheReleaseText) {
  struct Case {
    const char* release;
    std::optional<std::array<uint32_t, 3>> numbers;
  };
  // Major and minor are both needed, and the third number defaults to 0 when no dotted third
  // number follows. Text after the numbers, such as "-rc3", "+" or "-18-amd64", is ignored. A
  // trailing dot, a lone number or a leading letter gives nullopt.
  const Case cases[] = {
      {"6.1.0-18-amd64", std::array<uint32_t, 3>{6, 1, 0}},
      {"6.18.44-fc-v1607", std::array<uint32_t, 3>{6, 18, 44}},
      {"5.15", std::array<uint32_t, 3>{5, 15, 0}},
      {"4.19.0+", std::array<uint32_t, 3>{4, 19, 0}},
      {"6.8-rc3", std::array<uint32_t, 3>{6, 8, 0}},
      {"3.10.0-1160.el7.x86_64", std::array<uint32_t, 3>{3, 10, 0}},
      {"6.", std::nullopt},
      {"6", std::nullopt},
      {"v6.1", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    auto parsed = parseKernelRelease(c.release);
    ASSERT_EQ(parsed.has_value(), c.numbers.has_value()) << c.release;
    if (parsed) {
      EXPECT_EQ((std::array<uint32_t, 3>{parsed->major, parsed->minor, parsed->build}), *c.numbers)
          << c.release;
    }
  }
}

TEST(InterfaceTypes, KernelLinkTypesMapToListingNumbers) {
  struct Case {
    uint16_t arphrd;
    bool wireless;
    uint32_t type;
  };
  // Ethernet gives 6, or 71 when wireless. Loopback gives 24 either way, and the other types
  // listed get their own numbers. ARPHRD_NONE, SIT, InfiniBand and even wireless IEEE80211 all
  // give 1.
  const Case cases[] = {
      {ARPHRD_ETHER, false, 6},     {ARPHRD_ETHER, true, 71},    {ARPHRD_PPP, false, 23},
      {ARPHRD_LOOPBACK, false, 24}, {ARPHRD_LOOPBACK, true, 24}, {ARPHRD_IEEE802_TR, false, 9},
      {ARPHRD_FDDI, false, 15},     {ARPHRD_SLIP, false, 28},    {ARPHRD_NONE, false, 1},
      {ARPHRD_IEEE80211, true, 1},  {ARPHRD_SIT, false, 1},      {ARPHRD_INFINIBAND, false, 1},
  };
  for (const auto& c : cases)
    EXPECT_EQ(interfaceTypeNumber(c.arphrd, c.wireless), c.type) << c.arphrd << "/" << c.wireless;
}

TEST(InterfaceTypes, DescriptionPrefersTheModelThenDriverAndName) {
  // A model text that is not blank is used as it stands.
  EXPECT_EQ(adapterDescription("82574L Gigabit Network Connection", "e1000e", "eth0"),
            "82574L Gigabit Network Connection");
  // With no usable model the result is the driver with the name in parentheses.
  EXPECT_EQ(adapterDescription("", "veth", "vethA"), "veth (vethA)");
  // A model of only whitespace counts as no model.
  EXPECT_EQ(adapterDescription(" ", "virtio_net", "eth0"), "virtio_net (eth0)");
  // With neither model nor driver the name alone is used.
  EXPECT_EQ(adapterDescription("", "", "tun0"), "tun0");
}

TEST(SysfsValues, SpeedIsClampedAndUnknownIsZero) {
  struct Case {
    const char* text;
    uint32_t bitsPerSecond;
  };
  // The sysfs value is in megabits per second, so it is multiplied by 1,000,000 and clamped to
  // 4,294,967,295. 4294 gives 4,294,000,000, which fits, while 4295 would give 4,295,000,000 and
  // is clamped. Negative, zero, empty and non-numeric text give 0, and so does a number too large
  // for 64 bits, which is not clamped.
  const Case cases[] = {
      {"1000\n", 1'000'000'000u},
      {"10\n", 10'000'000u},
      {"4294\n", 4'294'000'000u},
      {"4295\n", 4'294'967'295u},
      {"10000\n", 4'294'967'295u},
      {"9223372036854775807", 4'294'967'295u},  // must not overflow on the way
      {"-1\n", 0u},
      {"0\n", 0u},
      {"", 0u},
      {"fast", 0u},
      {"99999999999999999999999", 0u},
  };
  for (const auto& c : cases) EXPECT_EQ(sysfsSpeedBitsPerSecond(c.text), c.bitsPerSecond) << c.text;
  // A trailing newline is accepted, while non-numeric text gives nullopt.
  EXPECT_EQ(sysfsIfIndex("12\n"), 12u);
  EXPECT_EQ(sysfsIfIndex("x"), std::nullopt);
  // The last non-empty component is kept, so a trailing slash is ignored. Text without a slash
  // comes back whole, and empty text stays empty.
  EXPECT_EQ(linkTargetBaseName("../../../../bus/pci/drivers/e1000e"), "e1000e");
  EXPECT_EQ(linkTargetBaseName("../drivers/r8169/"), "r8169");
  EXPECT_EQ(linkTargetBaseName("virtio_net"), "virtio_net");
  EXPECT_EQ(linkTargetBaseName(""), "");
}

TEST(ProcessTexts, ExecutableLinksAndNames) {
  // The " (deleted)" suffix is cut only when a path comes before it.
  EXPECT_EQ(exeLinkPath("/usr/sbin/sshd (deleted)"), "/usr/sbin/sshd");
  EXPECT_EQ(exeLinkPath("/usr/bin/ssh"), "/usr/bin/ssh");
  EXPECT_EQ(exeLinkPath(" (deleted)"), " (deleted)");
  EXPECT_EQ(pathBaseName("/usr/bin/ssh"), "ssh");
  EXPECT_EQ(pathBaseName("ssh"), "ssh");
  // A trailing newline is trimmed.
  EXPECT_EQ(commName("kworker/0:1\n"), "kworker/0:1");
  EXPECT_EQ(commName("bash"), "bash");
  // True only for non-empty text made entirely of digits.
  EXPECT_TRUE(isPidName("4242"));
  EXPECT_FALSE(isPidName("self"));
  EXPECT_FALSE(isPidName("12a"));
  EXPECT_FALSE(isPidName(""));
}

TEST(ProcessTexts, NamespaceLinkTargets) {
  // The target must have the form kind:[digits], and the kind must match the one requested ("net"
  // in each call). Empty brackets, non-digits, a missing bracket or a missing kind give nullopt.
  const std::pair<const char*, std::optional<uint64_t>> cases[] = {
      {"net:[4026531840]", 4026531840u},
      {"net:[1]", 1u},
      {"net:[18446744073709551615]", std::nullopt},  // twenty digits: never an inode here
      {"mnt:[4026531840]", std::nullopt},
      {"net:[]", std::nullopt},
      {"net:[12a]", std::nullopt},
      {"net:[4026531840", std::nullopt},
      {"net:4026531840]", std::nullopt},
      {"net", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [target, inode] : cases)
    EXPECT_EQ(namespaceLinkInode(target, "net"), inode) << target;
}

TEST(Ipv4Texts, MasksAndStrictAddresses) {
  // Prefixes above 32 give all ones, like 32.
  const std::pair<int, const char*> masks[] = {{0, "0.0.0.0"},          {1, "128.0.0.0"},
                                               {8, "255.0.0.0"},        {16, "255.255.0.0"},
                                               {24, "255.255.255.0"},   {31, "255.255.255.254"},
                                               {32, "255.255.255.255"}, {40, "255.255.255.255"}};
  for (const auto& [prefix, text] : masks)
    EXPECT_EQ(prefixMaskText(static_cast<uint8_t>(prefix)), text) << prefix;
  EXPECT_EQ(parseIpv4("10.0.0.1"), (Ipv4Bytes{10, 0, 0, 1}));
  // Exactly four decimal parts from 0 to 255 are required, with no trailing space, no fifth part
  // and no letters.
  for (const char* bad : {"1.2.3", "256.1.1.1", "::1", "1.2.3.4 ", "1.2.3.4.5", "", "a.b.c.d"})
    EXPECT_EQ(parseIpv4(bad), std::nullopt) << bad;
  // Only addresses beginning 169.254 are link-local.
  EXPECT_TRUE(isLinkLocal({169, 254, 3, 4}));
  EXPECT_FALSE(isLinkLocal({169, 253, 3, 4}));
}

// Only pages read from a file and never written may be dropped: the loader's relocated copy of a
// read-only segment, the heap, anonymous and shared mappings, the vDSO, and a block cut off
// before its "Anonymous:" line all stay.
TEST(MemoryMapsParser, KeepsEveryMappingThatHoldsPagesOfItsOwn) {
  const std::vector<FileMapping> expected = {
      {0x55d0a0000000, 0x55d0a0016000, false},  // headers and symbols of the program
      {0x55d0a0016000, 0x55d0a01c2000, true},   // its code
      {0x7f10c1000000, 0x7f10c10f4000, true},   // a path with a space, of a replaced file
  };
  // Exactly these three ranges, in file order: every other mapping in the fixture is kept.
  EXPECT_EQ(parseDroppableFileMappings(fixtureText("proc/smaps.txt")), expected);
  EXPECT_TRUE(parseDroppableFileMappings("").empty());
  // A line whose start address is not hex gives nothing, even when an "Anonymous:" line follows
  // it.
  EXPECT_TRUE(parseDroppableFileMappings("zz-55d0a0016000 r-xp 0 fe:00 5 /bin/x\nAnonymous: 0 kB\n")
                  .empty());
}

}  // namespace
}  // namespace vlm::platform::parsers
