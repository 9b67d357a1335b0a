// The byte-order helpers every file structure is read and written with, and
// the loop that moves bytes through interruptible system calls.
#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <vector>

#include "platform/image/picture/byte_order.h"
#include "platform/image/picture/fd_transfer.h"

namespace {

using namespace vimg::detail;

// Known bytes against the values each reading gives; the top bit set in
// every byte position catches a sign extension or a lost byte.
TEST(ByteOrder, GetAndPutAgreeWithKnownBytes) {
  const struct {
    std::array<std::uint8_t, 4> bytes;
    std::uint16_t le16, be16;
    std::uint32_t le32, be32;
  } cases[] = {
      {{0x01, 0x02, 0x03, 0x04}, 0x0201, 0x0102, 0x04030201u, 0x01020304u},
      {{0xFF, 0x80, 0x00, 0x7F}, 0x80FF, 0xFF80, 0x7F0080FFu, 0xFF80007Fu},
      {{0x00, 0x00, 0x00, 0x80}, 0x0000, 0x0000, 0x80000000u, 0x00000080u},
      {{0x80, 0x00, 0x00, 0x00}, 0x0080, 0x8000, 0x00000080u, 0x80000000u},
      {{0xFE, 0xFF, 0xFF, 0xFF}, 0xFFFE, 0xFEFF, 0xFFFFFFFEu, 0xFEFFFFFFu},
  };
  for (const auto& c : cases) {
    const std::uint8_t* p = c.bytes.data();
    EXPECT_EQ(GetLe16(p), c.le16);
    EXPECT_EQ(GetBe16(p), c.be16);
    EXPECT_EQ(GetLe32(p), c.le32);
    EXPECT_EQ(GetBe32(p), c.be32);
    EXPECT_EQ(Get16(p, true), c.le16);
    EXPECT_EQ(Get16(p, false), c.be16);
    EXPECT_EQ(Get32(p, true), c.le32);
    EXPECT_EQ(Get32(p, false), c.be32);

    // Written back, each gives the same bytes and touches no byte beyond
    // its width.
    const auto put = [](auto write, std::size_t width) {
      std::array<std::uint8_t, 5> out;
      out.fill(0xAA);
      write(out.data());
      EXPECT_EQ(out[width], 0xAA);
      return out;
    };
    const auto first = [&](const std::array<std::uint8_t, 5>& out, std::size_t n) {
      return std::vector<std::uint8_t>(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(n));
    };
    const std::vector<std::uint8_t> two(c.bytes.begin(), c.bytes.begin() + 2), four(c.bytes.begin(), c.bytes.end());
    EXPECT_EQ(first(put([&](std::uint8_t* o) { PutLe16(o, c.le16); }, 2), 2), two);
    EXPECT_EQ(first(put([&](std::uint8_t* o) { PutBe16(o, c.be16); }, 2), 2), two);
    EXPECT_EQ(first(put([&](std::uint8_t* o) { PutLe32(o, c.le32); }, 4), 4), four);
    EXPECT_EQ(first(put([&](std::uint8_t* o) { PutBe32(o, c.be32); }, 4), 4), four);
    EXPECT_EQ(first(put([&](std::uint8_t* o) { Put16(o, c.le16, true); }, 2), 2), two);
    EXPECT_EQ(first(put([&](std::uint8_t* o) { Put16(o, c.be16, false); }, 2), 2), two);
    EXPECT_EQ(first(put([&](std::uint8_t* o) { Put32(o, c.le32, true); }, 4), 4), four);
    EXPECT_EQ(first(put([&](std::uint8_t* o) { Put32(o, c.be32, false); }, 4), 4), four);
  }
}

// A system call's answers played back: bytes moved, or -1 with an errno.
struct Answer {
  long result;
  int error;
};

TEST(TransferAll, ShortMovesInterruptionsEndAndFailure) {
  const struct {
    const char* name;
    std::size_t size;
    std::vector<Answer> answers;
    std::size_t moved;
    std::vector<std::size_t> offsets;  // `done` as each call saw it
  } cases[] = {
      {"in pieces", 10, {{4, 0}, {3, 0}, {3, 0}}, 10, {0, 4, 7}},
      {"interrupted before anything moved", 10, {{-1, EINTR}, {10, 0}}, 10, {0, 0}},
      {"interrupted between pieces", 10, {{5, 0}, {-1, EINTR}, {-1, EINTR}, {5, 0}}, 10, {0, 5, 5, 5}},
      {"the file ends early", 10, {{4, 0}, {0, 0}}, 4, {0, 4}},
      {"a read error", 10, {{4, 0}, {-1, EIO}}, 4, {0, 4}},
      {"nothing to move", 0, {}, 0, {}},
  };
  for (const auto& c : cases) {
    std::vector<std::size_t> offsets;
    std::size_t next = 0;
    const std::size_t moved = TransferAll(c.size, [&](std::size_t done) -> ssize_t {
      offsets.push_back(done);
      if (next >= c.answers.size()) {
        ADD_FAILURE() << c.name << ": called once too often";
        return 0;
      }
      const Answer a = c.answers[next++];
      errno = a.error;
      return a.result;
    });
    EXPECT_EQ(moved, c.moved) << c.name;
    EXPECT_EQ(offsets, c.offsets) << c.name;
  }
}

}  // namespace
