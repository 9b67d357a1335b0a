// Where a raw deflate stream's last block starts and where it ends, found
// by walking its blocks and symbols without decoding them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace vimg::detail {

struct BlockCodes;

// Keeps the code tables of the blocks it walks (about 800 KB) from one walk
// to the next.
class LastBlockFinder {
 public:
  LastBlockFinder();  // throws std::bad_alloc
  ~LastBlockFinder();
  LastBlockFinder(const LastBlockFinder&) = delete;
  LastBlockFinder& operator=(const LastBlockFinder&) = delete;

  // Where a complete raw deflate stream's last block header starts and
  // where its end-of-block code ends, in bits from the start. False when
  // the stream is malformed or does not end within `data`.
  bool find(std::span<const std::uint8_t> data, std::size_t* lastHeaderBit, std::size_t* endBit);

  // The same for two streams at once, walked in turns, which is faster than
  // one after the other. False when either is malformed.
  bool find(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b, std::size_t lastHeaderBit[2],
            std::size_t endBit[2]);

 private:
  std::unique_ptr<BlockCodes> codes_[2];
};

// One walk, with tables of its own.
bool FindLastBlock(std::span<const std::uint8_t> data, std::size_t* lastHeaderBit, std::size_t* endBit);
bool FindLastBlocks(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b, std::size_t lastHeaderBit[2],
                    std::size_t endBit[2]);

}  // namespace vimg::detail
