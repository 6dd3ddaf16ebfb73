// What the host's own UDP counters tell of datagrams dropped for want of the
// kernel's memory for UDP (net.ipv4.udp_mem, one limit for every socket),
// which no socket's queue size lifts.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace lumo {

/// The datagrams that the host dropped for want of the kernel's memory for
/// UDP, over IPv4 and IPv6, from the text of /proc/net/snmp and
/// /proc/net/snmp6: MemErrors where the kernel counts them, else InErrors
/// less RcvbufErrors and InCsumErrors. Nothing where the texts do not tell.
std::optional<std::uint64_t> udp_memory_drops(std::string_view snmp, std::string_view snmp6);

/// The same, read from this network namespace's files.
std::optional<std::uint64_t> read_udp_memory_drops();

/// The bytes at which the kernel starts to press every UDP socket of the
/// host for memory, from the text of net.ipv4.udp_mem (three counts of
/// pages: low, pressure, high) and the page size. Nothing where the text
/// does not tell.
std::optional<std::int64_t> udp_memory_pressure(std::string_view udp_mem, long page_bytes);

/// The same, read from this host's sysctl.
std::optional<std::int64_t> read_udp_memory_pressure();

}  // namespace lumo
