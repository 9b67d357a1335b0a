// Every bound the image library puts on what a file, or the machine it runs
// on, may make it do, in one place. A file beyond one of the picture bounds
// is refused with Error::TooLarge (or, for the codec libraries' own budgets
// and the metadata blocks, as malformed or left out) before memory is asked
// for.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vimg {

// Width and height are held as signed 16-bit values by the program.
inline constexpr int kMaxDimension = 32767;

// Largest pixel buffer a decoder may ask for (bytes). 32767 x 32767 x 4 is
// about 4 GiB; the limit keeps a hostile header from taking all memory.
inline constexpr std::uint64_t kMaxPixelBytes = std::uint64_t{4} << 30;

// Files beyond this are refused before any memory is asked for; no picture
// the program can hold needs more.
inline constexpr std::uint64_t kMaxFileBytes = std::uint64_t{2} << 30;

// EXIF. The largest block one JPEG APP1 segment carries: 65535 minus the
// length field and "Exif\0\0". Also the cap on a block the library builds.
inline constexpr std::size_t kMaxExifBytes = 65527;
// IFD0, its Exif, GPS and Interoperability IFDs and IFD1 are all that is
// visited; a chain or tree deeper than this is not a photo's metadata.
inline constexpr int kMaxExifIfds = 5;
// Real IFDs hold a few dozen tags (a few hundred at most); a larger count is
// a forged header and would only make the reader walk garbage.
inline constexpr std::uint32_t kMaxIfdEntries = 1000;

// ICC. Profile bytes one JPEG APP2 marker carries: 65535 minus the length
// field, the 12-byte signature and the two counters.
inline constexpr std::size_t kIccBytesPerMarker = 65519;
// The counters are single bytes, so a profile spans at most 255 markers.
inline constexpr std::size_t kMaxIccMarkers = 255;
// Hence the largest profile a JPEG can carry (about 16 MB); larger ones are
// neither read nor written, in any format.
inline constexpr std::size_t kMaxIccBytes = kIccBytesPerMarker * kMaxIccMarkers;

namespace detail {

// Threads one piece of parallel work may run, whatever the cores or
// VADRELLE_THREADS say. Each holds buffers of its own (a deflate part and
// its output, a resize band's rows, OpenJPEG's code-blocks), so the cap
// bounds what the threads add to memory on any machine. The PNG writer's
// deflate, the longest parallel work, already stopped at this count.
inline constexpr int kMaxThreads = 16;

// Filtered rows the cubic resize keeps for reuse, per band: a strong
// shrink of a wide picture reads many source rows for each output row, and
// holding them all would cost tens of megabytes a thread. Past this the
// rows are filtered again when they come back.
inline constexpr std::size_t kMaxResizeRingBytes = std::size_t{32} << 20;

// The palette's histogram is counted in bands, each holding 10 MB of
// tables of its own, so fewer bands than threads may count it.
inline constexpr int kMaxPaletteBands = 4;

// The program holds a loaded picture and, made from it, a fitted preview or
// a capture of up to the whole picture (the working copy shares the source's
// pixels), so a picture is only allocated when twice its size can be had.
inline constexpr std::uint64_t kWorkingCopyFactor = 2;

// Room kept free for the rest of the program (toolkit, codec libraries'
// small buffers, the file's bytes) when a picture is allocated.
inline constexpr std::uint64_t kMemoryHeadroom = std::uint64_t{64} << 20;

// Below this a request is not weighed against the system's memory: reading
// the system's figures costs more than the request risks.
inline constexpr std::uint64_t kMemoryCheckThreshold = std::uint64_t{1} << 20;

// Every scan of a multi-scan JPEG (progressive, or sequential with its
// components in separate scans) costs a walk over the blocks it covers,
// data or not: a few kilobytes declaring many scans would keep libjpeg busy
// for minutes. Real encoders write a few dozen scans at most. A file beyond
// either cap is refused, not shown half-refined.
inline constexpr int kMaxJpegScans = 100;
// The same bound by the work the scans cause: the blocks all scans cover
// together (scans x picture size). 2^28 blocks are about 480 full passes
// over a 24-megapixel 4:2:0 photo, but only 32 over a 23000 x 23000 grey
// picture, whose passes take about half a second each.
inline constexpr std::uint64_t kMaxJpegScanBlocks = std::uint64_t{1} << 28;

// An arithmetic-coded JPEG may end its data early on purpose (the encoder
// drops trailing zero bytes, which the decoder supplies), so a flat picture
// can decode many rows past its last byte; but a file with no data at all
// would have libjpeg fill a 32767 x 32767 picture. Rows past the end are
// decoded up to this many pixels (about 0.2 s and 48 MB of picture). Each
// scan of a multi-scan file may walk as far past its own end; one that
// would go further is cut there, and no later scan is read: 32 empty scans
// over 23000 x 23000 grey took 8.5 s and 2.5 GB, each a walk over every
// block of the picture.
inline constexpr std::uint64_t kMaxJpegPixelsPastArithmeticEnd = std::uint64_t{16} << 20;

// Samples a JPEG 2000 code-stream may declare per byte it holds. Real
// pictures, even flat ones, stay far below 1:65536 (a 24-megapixel photo
// at an extreme 1:1000 is 72 KB); a 118-byte stream declaring 18918 x 18918
// is far above, and OpenJPEG would spend a minute and 5 GB on it.
inline constexpr std::uint64_t kMaxJ2kSamplesPerByte = 65536;

// OpenJPEG keeps a parameter block for every tile (about 6 KB) and one per
// tile and component (about 1.1 KB), set up while it reads the main header.
// Every tile has at least one tile-part, which takes an SOT and an SOD
// marker (12 + 2 bytes), so a code-stream declaring more tiles than its
// bytes can hold is damaged: a 102-byte stream declaring 65,535 tiles would
// otherwise cost seconds and 700 MB, with 64 components 20 s and 5 GB.
inline constexpr std::uint64_t kMinJ2kTilePartBytes = 14;
inline constexpr std::uint64_t kJ2kTileBlockBytes = 6 << 10;
inline constexpr std::uint64_t kJ2kTileComponentBlockBytes = 1100;
// Those blocks together may take this much, and beyond it this many bytes
// for each byte of the stream: a real stream's tile-part holds at least a
// few hundred bytes per tile, and a few thousand tiles of 3 or 4
// components fit in the free part whatever their data.
inline constexpr std::uint64_t kJ2kFreeTileTableBytes = std::uint64_t{64} << 20;
inline constexpr std::uint64_t kMaxJ2kTileTableBytesPerByte = 64;

// A picture turned a quarter (EXIF/TIFF orientations 5 to 8) gets each
// stored row as an upright column, so a few rows of data touch every
// upright row, all the picture's memory: a 186-byte JPEG declaring
// 32767 x 32767 cost seconds and 3 GB for its one invented row of blocks. A
// decode that stopped early places its rows only if the picture is no
// larger than this much plus so many times the pixels they hold: any
// picture up to 64 MB, and a larger one cut after 1/32 of its rows, keeps
// them.
inline constexpr std::uint64_t kTurnFreeBytes = std::uint64_t{64} << 20;
inline constexpr std::uint64_t kMaxTurnedBytesPerDataByte = 32;

// Coefficient buffers of progressive and multi-scan JPEG files; beyond this
// libjpeg refuses instead of allocating.
inline constexpr long kMaxJpegCodecMemory = 1L << 30;

// A lossless JPEG crop reads every block of the file (libjpeg decodes them
// all before any can be copied), 128 bytes of coefficients each, though it
// keeps only the rows it copies. Huffman-coded data spends at least a bit
// on each block, but arithmetic-coded data can describe a flat picture in
// almost nothing, so a few kilobytes could have libjpeg walk a gigabyte of
// blocks. Beyond a free allowance (a 24-megapixel 4:2:0 photo is 72 MB of
// coefficients) the blocks are bounded by the file's size: real photos stay
// below 300 bytes of coefficients a byte, even flat ones at low quality.
inline constexpr std::uint64_t kJpegFreeCoefficientBytes = std::uint64_t{192} << 20;
inline constexpr std::uint64_t kMaxJpegCoefficientBytesPerFileByte = 4096;

// Ancillary PNG chunks kept by libpng, and the largest one it may allocate:
// a file of thousands of text chunks, or one huge chunk, would otherwise
// cost memory for data the program never reads.
inline constexpr std::uint32_t kMaxPngCachedChunks = 256;
inline constexpr std::uint64_t kMaxPngChunkBytes = std::uint64_t{8} << 20;

// A TIFF strip or tile whose decoded size is far beyond what its file could
// hold after compression is a hostile header: libtiff would allocate it in
// full before finding the data missing. Real codecs stay well under 4096:1;
// strips up to kTiffSmallStrip are let through whatever their ratio.
inline constexpr std::uint64_t kMaxTiffExpansion = 4096;
inline constexpr std::uint64_t kTiffSmallStrip = std::uint64_t{64} << 20;

// Strips and tiles are read one by one, and the work they cause is bounded
// by the bytes they really hold, never by the picture's declared size:
// - together they may read at most this many times the file's bytes, so
//   that thousands of strips pointing at the same few bytes (or at offset
//   1) stop once the file has been read over; real files store each strip
//   once, and a few shared blank strips fit in the slack;
inline constexpr std::uint64_t kMaxTiffDataReads = 2;
// - what they decode to may exceed kMaxTiffExpansion times the bytes read
//   by this much, so that small pictures and a few highly compressible
//   strips (a blank fax page) always load whatever their ratio.
inline constexpr std::uint64_t kTiffFreeDecodedBytes = std::uint64_t{64} << 20;

// A tile larger than both this and the picture only makes libtiff decode
// (and allocate) area that is never shown; writers use 16 to 1024.
inline constexpr std::uint32_t kMaxTiffTileSide = 4096;

// libjxl decodes a frame into buffers of its own over the whole frame
// before any pixel reaches the picture: about 14 to 15 bytes a pixel of an
// RGB picture, lossy or lossless (a 4000 x 4000 photo peaks 230 MB above
// its picture and file), weighed as this much a sample.
inline constexpr std::uint64_t kJxlWorkingBytesPerSample = 5;

// WebP and JPEG XL code a flat picture in next to nothing (a lossless
// 16383 x 16383 WebP in a few dozen bytes, whose decode still writes every
// pixel), so a small file may declare a picture only in proportion to its
// bytes: pictures up to kFreeCodedPixels always, larger ones up to so many
// pixels a byte. Photos hold a pixel for every few bytes, and screenshots
// and drawings stay below 1:100; each byte beyond the free pictures may
// then cost about 8 KB of memory in libwebp (its 32-bit frame and the
// picture) and 10 KB in libjxl (its frame buffers and the picture). A
// 33 KB WebP whose every pixel is coded in no bits took 1.8 GB before.
inline constexpr std::uint64_t kFreeCodedPixels = std::uint64_t{4} << 20;
inline constexpr std::uint64_t kMaxWebpPixelsPerByte = 1024;
inline constexpr std::uint64_t kMaxJxlPixelsPerByte = 512;

// A JPEG XL Exif box holds a 4-byte offset before the EXIF block. Blocks
// larger than a JPEG can carry are left out, whether stored or compressed
// to that size, so a box (or a Brotli bomb in one) costs no more than this.
inline constexpr std::size_t kMaxJxlExifBoxBytes = kMaxExifBytes + 4;

// HEIF/AVIF. libheif decodes a picture whole before handing it over, so
// its cost is set by the sizes the file declares, never by its data. A
// picture up to kHeifFreePixels (a 16-megapixel phone photo, about 170 MB
// of buffers at the most) is let through whatever the file's size; beyond
// it each byte of the file may declare kMaxHeifPixelsPerByte pixels. Real
// photos stay far below (a 48-megapixel HEIC of flat grey is 4000 pixels a
// byte); a few-KB file declaring 32767 x 32767 is far above.
inline constexpr std::uint64_t kHeifFreePixels = std::uint64_t{1} << 24;
inline constexpr std::uint64_t kMaxHeifPixelsPerByte = 4096;
// A coded picture is the declared one padded to the codec's blocks (HEVC
// codes whole blocks of up to 64 x 64); one larger than the largest side
// the container declares, plus this, is a forged header, and decoding it
// would cost what its parameter set says, not what the file shows.
inline constexpr std::uint32_t kHeifCodedPadding = 64;
// Extents one item's location may list. libheif refuses more than 32
// itself; the sizes read before it runs stop there too.
inline constexpr std::uint64_t kMaxHeifItemExtents = 32;
// EXIF items of the primary image that are looked at: a file may list
// thousands, and only the first readable one is kept.
inline constexpr int kMaxHeifExifBlocks = 8;
// The bytes an EXIF item may put before its TIFF header ("Exif\0\0" or
// some padding); a larger offset is not a photo's block.
inline constexpr std::uint32_t kMaxHeifExifHeaderSkip = 64;

}  // namespace detail

// vadrelle-crop's job files are read whole before the first crop runs, so
// that progress knows the total. Each job is kept until it runs: a line of 12
// bytes holds about 100 bytes of job, so 16 MiB (150,000 lines of 100
// characters) stays near 150 MB at worst. A longer list is better split, one
// process a part or across machines.
inline constexpr std::uint64_t kMaxJobFileBytes = std::uint64_t{16} << 20;

}  // namespace vimg
