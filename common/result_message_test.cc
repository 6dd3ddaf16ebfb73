#include "common/result_message.h"

#include <gtest/gtest.h>

#include <functional>

namespace lumo {
namespace {

const ResultMessage SAMPLE{10, 1000, 9876, 3, 2, 1, 7, 123456};

TEST(ResultMessageTest, FilledAsTheWireLayoutSays) {
  const ResultDatagram datagram = fill_result(SAMPLE);
  const ResultDatagram expected = {'R',  'e',  's', 'u', 'l', 't', ' ', 'M', 'e',  's',  's',  'a',
                                   'g',  'e',  0,   0,   10,  0,   0,   0,   0xe8, 0x03, 0,    0,
                                   0x94, 0x26, 0,   0,   3,   0,   0,   0,   2,    0,    0,    0,
                                   1,    0,    0,   0,   7,   0,   0,   0,   0x40, 0xe2, 0x01, 0};
  EXPECT_EQ(expected, datagram);
  EXPECT_EQ(SAMPLE, check_result(RESULT_SIZE, datagram));
  ResultMessage unknown_drops = SAMPLE;
  unknown_drops.host_drops = -1;
  EXPECT_EQ(unknown_drops, check_result(RESULT_SIZE, fill_result(unknown_drops)));
}

TEST(ResultMessageTest, HostileDatagramsAreRefused) {
  struct Case {
    const char* what;
    long length;
    std::function<void(ResultDatagram&)> spoil;
  };
  const auto field = [](std::size_t index, std::int32_t value) {
    return
        [index, value](ResultDatagram& d) { store_le32(d, MESSAGE_TEXT_SIZE + 4 * index, value); };
  };
  const Case cases[] = {
      {"too short", RESULT_SIZE - 1, [](ResultDatagram&) {}},
      {"too long", RESULT_SIZE + 1, [](ResultDatagram&) {}},
      {"nothing", 0, [](ResultDatagram&) {}},
      {"a failed read", -1, [](ResultDatagram&) {}},
      {"another text", RESULT_SIZE, [](ResultDatagram& d) { d[0] = 'r'; }},
      {"the fill not zero", RESULT_SIZE, [](ResultDatagram& d) { d[15] = 1; }},
      {"no threads", RESULT_SIZE, field(0, 0)},
      {"too many threads", RESULT_SIZE, field(0, 101)},
      {"no packets", RESULT_SIZE, field(1, 0)},
      {"too many packets", RESULT_SIZE, field(1, 10001)},
      {"more received than sent", RESULT_SIZE, field(2, 10001)},
      {"negative received", RESULT_SIZE, field(2, -1)},
      {"negative copies", RESULT_SIZE, field(3, -1)},
      {"negative rejected", RESULT_SIZE, field(4, -1)},
      {"negative timeouts", RESULT_SIZE, field(5, -1)},
      {"host drops below -1", RESULT_SIZE, field(6, -2)},
      {"a negative spread", RESULT_SIZE, field(7, -1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ResultDatagram datagram = fill_result(SAMPLE);
    c.spoil(datagram);
    EXPECT_EQ(std::nullopt, check_result(c.length, datagram));
  }
}

}  // namespace
}  // namespace lumo
