#include "common/console.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lumo {
namespace {

// Strings rather than literals, since some paths are built at run time, such as 300 letters with
// an extension.
struct NameCase {
  std::string path;
  std::string name;
};

TEST(ProgramNameTest, SingleByteCodePage) {
  const std::vector<NameCase> cases = {
      {"D:\\NET\\lumotx.exe", "lumotx"},
      {"lumotx", "lumotx"},
      {"..\\bin\\lumorx.new.exe", "lumorx.new"},
      {"d:lumotx.exe", "lumotx"},
      {"D:\\NET.DIR\\lumotx", "lumotx"},
      {"/usr/local/bin/lumorx", "lumorx"},
      {"./build/lumotx", "lumotx"},
      {"D:\\NET\\", ""},
      {"bin/", ""},
      {".profile", ""},
      {"", ""},
      {"x", "x"},
      {":lumo", ":lumo"},
      {std::string(300, 'a'), std::string(255, 'a')},
      {std::string(300, 'a') + ".exe", std::string(255, 'a')},
      // Without double-byte ranges 0x5C after 0x81 is a backslash.
      {"\x81\\name.exe", "name"},
  };
  for (const NameCase& c : cases) {
    SCOPED_TRACE(c.path);
    // The omitted second argument is an empty span, so each byte is one character.
    EXPECT_EQ(c.name, program_name(c.path.c_str()));
  }
}

TEST(ProgramNameTest, DoubleByteCharactersKeepTheirSecondByte) {
  // Shift-JIS: 0x5C, 0x2F and 0x2E can all be the second byte of a character.
  const LeadByteRange shift_jis[] = {{0x81, 0x9F}, {0xE0, 0xFC}};
  // One byte short of MAX_NAME_BYTES: a further "b" still fits, while a two-byte character would
  // make 256 and is dropped whole.
  std::string two_hundred_fifty_four(254, 'a');
  const std::vector<NameCase> cases = {
      {"C:\\\x95\\x.exe", "\x95\\x"},
      {"dir\\\x83\\", "\x83\\"},
      {"\xE0/name", "\xE0/name"},
      {"\x81.txt", "\x81.txt"},
      {"\x81.name.exe", "\x81.name"},
      {"a\\b\\\xFC\\", "\xFC\\"},
      {"\xA0\\tail", "tail"},    // 0xA0 is not a lead byte
      {"name\x81", "name\x81"},  // a lead byte at the end stands alone
      // The cut leaves out a character that would not fit whole.
      {two_hundred_fifty_four + "\x81\x40", two_hundred_fifty_four},
      {two_hundred_fifty_four + "b\x81\x40", two_hundred_fifty_four + "b"},
  };
  for (const NameCase& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(c.name, program_name(c.path.c_str(), shift_jis));
  }
}

struct DecimalCase {
  const char* text;
  std::int32_t value;
};

TEST(ParseDecimalTest, ReadsLikeEveryNumericArgument) {
  // Twenty nines are 10^20 - 1, which leaves 1661992959 modulo 2^32 after wrapping many times. The
  // literal with \xA0 is split because a hex escape would otherwise take the 5 as another digit.
  const std::vector<DecimalCase> cases = {
      {"0", 0},
      {"42", 42},
      {"  +17", 17},
      {"\t17", 17},
      {"\n\v\f\r 5", 5},
      {"-3", -3},
      {"- 5", 0},
      {"+-5", 0},
      {"+", 0},
      {"-", 0},
      {"abc", 0},
      {"", 0},
      {"12abc", 12},
      {"0x10", 0},
      {"1e3", 1},
      {"4294967306", 10},
      {"4294967295", -1},
      {"2147483647", 2147483647},
      {"2147483648", INT32_MIN},
      {"-2147483648", INT32_MIN},
      {"99999999999999999999", 1661992959},
      {"\xA0"
       "5",
       0},
      {"00017", 17},
  };
  for (const DecimalCase& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.value, parse_decimal(c.text));
  }
}

struct PortCase {
  const char* text;
  std::uint16_t port;
};

TEST(ParsePortTest, KeepsTheLowSixteenBits) {
  // 131152 is 2 * 65536 + 80, so 80 remains. "-65535" wraps to 0xFFFF0001, whose low 16 bits are
  // 1.
  const std::vector<PortCase> cases = {
      {"80", 80},    {"0", 0},   {"65535", 65535}, {"65536", 0},   {"65537", 1},
      {"-1", 65535}, {"abc", 0}, {"-65535", 1},    {"131152", 80}, {"4294967297", 1},
  };
  for (const PortCase& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.port, parse_port(c.text));
  }
}

TEST(ConsoleTest, EchoedTextCannotBreakALineOrSteerTheTerminal) {
  struct Case {
    // A std::string can carry the zero byte of the "nul" case; its explicit length of 8 keeps the
    // literal from ending at that byte.
    std::string text;
    const char* shown;
  };
  const Case cases[] = {
      {"10.0.0.0/8", "10.0.0.0/8"},
      {"1\n2", "1\\n2"},
      {"a\rb\tc", "a\\rb\\tc"},
      {"\x1b[31mred", "\\x1b[31mred"},
      {std::string("nul\0here", 8), "nul\\x00here"},
      {"del\x7f", "del\\x7f"},
      {"C:\\dir\\file", "C:\\dir\\file"},
      {"h\xc3\xa9te", "h\xc3\xa9te"},    // UTF-8 stays as it is
      {"bad\xc3", "bad\\xc3"},           // a character cut short
      {"\xff\xfe", "\\xff\\xfe"},        // not UTF-8 at all
      {"\xc2\x9b[2J", "\\xc2\\x9b[2J"},  // a C1 control, even as UTF-8
      {"\xc2\xa0", "\xc2\xa0"},          // no-break space
  };
  for (const Case& c : cases) {
    // The trace uses the escaped form, so a failing case does not send its raw control bytes to
    // the terminal.
    SCOPED_TRACE(c.shown);
    EXPECT_EQ(c.shown, printable(c.text));
  }
}

// A program's name is shown as printable() shows text; under a double-byte
// code page its pairs stay whole and only control bytes are escaped.
TEST(ConsoleTest, AProgramsNameIsShownEscaped) {
  const LeadByteRange shift_jis[] = {{0x81, 0x9F}, {0xE0, 0xFC}};
  struct Case {
    std::string name;
    bool double_byte;
    const char* shown;
  };
  const Case cases[] = {
      {"lumorx", false, "lumorx"},
      {"lu\nmorx", false, "lu\\nmorx"},
      {"\x1b[2Jlumorx", false, "\\x1b[2Jlumorx"},
      {"\x95\\x", false, "\\x95\\x"},
      {"\x95\\x", true, "\x95\\x"},
      {"\x81\x1b", true, "\x81\x1b"},  // the pair is one character
      {"a\x1b[2J\x83\x40", true, "a\\x1b[2J\x83\x40"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    EXPECT_EQ(c.shown, c.double_byte ? printable_name(c.name, shift_jis) : printable_name(c.name));
  }
}

}  // namespace
}  // namespace lumo
