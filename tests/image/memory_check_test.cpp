// A picture is only allocated when the system can give it, with the working
// copy the program will make; otherwise the load is refused as "not enough
// memory", whatever the decoder.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "platform/image/codec.h"
#include "platform/image/picture/image.h"
#include "test_support.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;

using testsupport::AvailableMemory;

// A 24-bit BMP declaring `w` x `h` with 16 bytes of pixel data: the rest of
// the picture is zero, but all of it must be allocated.
Bytes BmpHeader(int w, int h) { return testsupport::Bmp24(w, h, 16); }

std::uint64_t PictureBytes(int w, int h) { return vimg::Image::strideFor(w, 24) * static_cast<std::uint64_t>(h); }

TEST(MemoryCheck, PictureAndWorkingCopyMustFit) {
  const int w = 5000, h = 5000;  // 75 MB at 24 bits
  const std::uint64_t need = vimg::detail::kMemoryHeadroom + vimg::detail::kWorkingCopyFactor * PictureBytes(w, h);
  struct Case {
    const char* name;
    std::uint64_t available;
    bool loads;
  };
  const Case cases[] = {
      {"only 100 MB available", 100 * kMiB, false},
      {"room for the picture but not its working copy", vimg::detail::kMemoryHeadroom + PictureBytes(w, h) + kMiB, false},
      {"just enough", need, true},
      {"plenty", 64 * 1024 * kMiB, true},
  };
  const Bytes file = BmpHeader(w, h);
  for (const Case& c : cases) {
    AvailableMemory only(c.available);
    const vimg::Decoded got = vimg::Decode(file);
    EXPECT_EQ(got.ok(), c.loads) << c.name;
    if (!c.loads) EXPECT_EQ(got.error, vimg::Error::NoMemory) << c.name;
    EXPECT_EQ(AvailableMemory::reads, 1) << c.name << ": the memory is read once a load";
  }
}

TEST(MemoryCheck, SmallPicturesDoNotReadTheSystemsFigures) {
  AvailableMemory only(0);
  const vimg::Decoded got = vimg::Decode(BmpHeader(100, 100));
  EXPECT_TRUE(got.ok());
  EXPECT_EQ(AvailableMemory::reads, 0);
}

TEST(MemoryCheck, PicturesMadeOutsideALoadCountOnce) {
  AvailableMemory only(vimg::detail::kMemoryHeadroom + 80 * kMiB);
  EXPECT_FALSE(vimg::Image::create(5000, 5000, 32, 32));  // 100 MB
  EXPECT_TRUE(vimg::Image::create(5000, 5000, 24, 24));   // 75 MB
}

// A field of /proc/meminfo, in bytes.
std::uint64_t MeminfoBytes(const char* field) {
  std::ifstream in("/proc/meminfo");
  std::string name;
  std::uint64_t kb = 0;
  std::string unit;
  while (in >> name >> kb) {
    std::getline(in, unit);
    if (name == field) return kb * 1024;
  }
  ADD_FAILURE() << field << " not found in /proc/meminfo";
  return 0;
}

// What the library reads is what the system says, read here on either side
// of it: MemAvailable plus free swap, never more than the machine's memory
// and swap, nor than an address-space limit.
TEST(MemoryCheck, SystemFiguresArePlausible) {
  const std::uint64_t before = MeminfoBytes("MemAvailable:") + MeminfoBytes("SwapFree:");
  const std::uint64_t avail = vimg::SystemAvailableMemory();
  const std::uint64_t after = MeminfoBytes("MemAvailable:") + MeminfoBytes("SwapFree:");
  // Other processes change the figure between the reads.
  const std::uint64_t slack = 256 * kMiB;
  EXPECT_GE(avail + slack, std::min(before, after));
  EXPECT_LE(avail, std::max(before, after) + slack);
  EXPECT_GT(avail, 0u);
  EXPECT_LE(avail, MeminfoBytes("MemTotal:") + MeminfoBytes("SwapTotal:"));
  rlimit lim{};
  ASSERT_EQ(getrlimit(RLIMIT_AS, &lim), 0);
  if (lim.rlim_cur != RLIM_INFINITY) EXPECT_LE(avail, static_cast<std::uint64_t>(lim.rlim_cur));
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define VADRELLE_NO_ADDRESS_LIMIT 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(memory_sanitizer) || __has_feature(thread_sanitizer)
#define VADRELLE_NO_ADDRESS_LIMIT 1
#endif
#endif

#ifndef VADRELLE_NO_ADDRESS_LIMIT
// The address space this process maps now.
std::uint64_t MappedBytes() {
  std::ifstream in("/proc/self/statm");
  std::uint64_t pages = 0;
  in >> pages;
  return pages * static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
}

// Decodes a w x h BMP with the address space limited to what is mapped now
// plus `room` (or to `limit` when given), and exits 0 when the load is
// refused for memory; 2 when the library's figure ignores the limit.
[[noreturn]] void DecodeUnderLimit(int w, int h, std::uint64_t room, std::uint64_t limit) {
  if (limit == 0) limit = MappedBytes() + room;
  rlimit lim{limit, limit};
  if (setrlimit(RLIMIT_AS, &lim) != 0) std::_Exit(3);
  if (vimg::SystemAvailableMemory() > limit) std::_Exit(2);
  const vimg::Decoded got = vimg::Decode(BmpHeader(w, h));
  std::_Exit(!got.ok() && got.error == vimg::Error::NoMemory ? 0 : 1);
}
#endif

// Under an address-space limit (ulimit -v) a picture is refused with a
// reason; no std::bad_alloc or abort escapes. The first row leaves room for
// the picture but not for it and its working copy, on a machine that has
// memory for both: the limit alone refuses it, and without the limit in the
// library's figure the picture would load. The second is the largest
// picture under ulimit -v 2000000. The sanitizers reserve terabytes of
// address space, so the child cannot run under them.
TEST(MemoryCheckDeathTest, AddressSpaceLimitGivesARefusal) {
#ifdef VADRELLE_NO_ADDRESS_LIMIT
  GTEST_SKIP() << "address-space limits do not work under the sanitizers";
#else
  const int side = 10000;  // 286 MiB at 24 bits
  const std::uint64_t picture = PictureBytes(side, side);
  const std::uint64_t need = vimg::detail::kMemoryHeadroom + vimg::detail::kWorkingCopyFactor * picture;
  // Halfway between the picture alone and what the load asks for.
  const std::uint64_t room = (picture + need) / 2;
  ASSERT_GT(vimg::SystemAvailableMemory(), need + 256 * kMiB)
      << "this machine has too little free memory to show that the limit, not the memory, refuses the picture";
  struct Case {
    const char* name;
    int w, h;
    std::uint64_t room, limit;
  } cases[] = {
      {"room for the picture but not its working copy", side, side, room, 0},
      {"the largest picture under ulimit -v 2000000", 32767, 32767, 0, 2000000ull * 1024},
  };
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EXIT(DecodeUnderLimit(c.w, c.h, c.room, c.limit), ::testing::ExitedWithCode(0), "");
  }
#endif
}

}  // namespace
