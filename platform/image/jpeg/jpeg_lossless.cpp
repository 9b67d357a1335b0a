// The lossless JPEG crop, through libjpeg's coefficient interface.
//
// An oriented source keeps its stored orientation: the upright rectangle is
// mapped to the stored picture's coordinates, the blocks are cut there and
// the EXIF Orientation tag goes with them, so viewers turn the crop as they
// turned the source. Every orientation is then lossless. Turning the
// coefficients instead would make the crop upright, but a transposed or
// mirrored block grid only stays whole where the picture's size is a
// multiple of the block, so some crops would have to lose their edge.
// The corner that moves to the block grid is the stored picture's top-left
// one; for a rotated source that is another corner of the upright picture,
// and the rectangle reported says where the crop really lies.
//
// libjpeg reads every coefficient of the file before one can be copied, into
// block arrays of its memory manager. Ours replaces them: they come from the
// library's pixel memory (huge pages, zeroed, which faulting in and libjpeg's
// own zeroing made the largest cost of the crop), and for a sequential file,
// whose blocks are decoded without looking at what the array held, the rows
// outside the crop all land in one scratch row, so the memory follows the
// crop's height, not the picture's. A progressive file's later scans refine
// what earlier ones stored, so its arrays are whole.
//
// libjpeg reports errors by longjmp, so each step it takes part in runs in a
// function of its own over plain C state (Session); the C++ work (geometry,
// markers, the output file) happens between them.
#include "platform/image/jpeg/jpeg_lossless.h"

#include <jerror.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/image/decoders.h"
#include "platform/image/jpeg/jpeg_reader.h"
#include "platform/image/limits.h"
#include "platform/image/metadata/exif.h"
#include "platform/image/picture/placer.h"
#include "platform/image/write/atomic_file.h"
#include "platform/image/write/save_error.h"

namespace vimg {

namespace {

constexpr int kCoefBytesPerBlock = static_cast<int>(sizeof(JBLOCK));

// ---- Plain C state, crossed by libjpeg's longjmp ----

struct OutTrap {
  jpeg_error_mgr pub;
  jmp_buf* jump;
};

// One block array, handed to libjpeg as its opaque jvirt_barray_ptr.
struct BlockArray {
  JDIMENSION width, height, maxAccess;  // in blocks
  JDIMENSION keepFrom, keepTo;           // rows with memory of their own; the others share `scratch`
  JBLOCKROW* rows;                       // one pointer a row, null until realised
  std::uint8_t* memory;
  std::size_t memoryBytes;
  JBLOCKROW scratch;
  BlockArray* next;
};

struct Session {
  detail::JpegReader in;  // first: the handlers reach the session through it
  int lastScan;
  std::uint64_t scanBlocks;  // blocks all scans so far cover together
  jpeg_compress_struct out;
  OutTrap outTrap;
  BlockArray* arrays;  // every array of both sides, freed with the session
  void (*realizeSmallArrays)(j_common_ptr);
  // Rows of each source component the crop reads, and whether the others
  // may share a row; set before the read.
  bool rowsMayShare;
  int sourceArraysSeen;
  JDIMENSION keepFrom[MAX_COMPONENTS], keepTo[MAX_COMPONENTS];
  bool requestingCrop;
};

Session* SessionOf(j_common_ptr cinfo) { return reinterpret_cast<Session*>(detail::ReaderOf(cinfo)); }

// ---- The block arrays (see the top of the file) ----

[[noreturn]] void ArrayError(j_common_ptr cinfo, int code) {
  cinfo->err->msg_code = code;
  (*cinfo->err->error_exit)(cinfo);
  std::abort();  // error_exit never returns
}

jvirt_barray_ptr RequestBlockArray(j_common_ptr cinfo, int, boolean, JDIMENSION blocksPerRow, JDIMENSION numRows,
                                   JDIMENSION maxAccess) {
  Session* s = SessionOf(cinfo);
  auto* a = static_cast<BlockArray*>(std::calloc(1, sizeof(BlockArray)));
  if (!a) ArrayError(cinfo, JERR_OUT_OF_MEMORY);
  a->width = blocksPerRow, a->height = numRows, a->maxAccess = maxAccess;
  a->keepFrom = 0, a->keepTo = numRows;
  // libjpeg asks for the source's arrays in component order.
  if (!s->requestingCrop && s->rowsMayShare && s->sourceArraysSeen < MAX_COMPONENTS) {
    const int ci = s->sourceArraysSeen++;
    a->keepFrom = std::min(s->keepFrom[ci], numRows);
    a->keepTo = std::clamp(s->keepTo[ci], a->keepFrom, numRows);
  }
  a->next = s->arrays;
  s->arrays = a;
  return reinterpret_cast<jvirt_barray_ptr>(a);
}

void RealizeArrays(j_common_ptr cinfo) {
  Session* s = SessionOf(cinfo);
  (*s->realizeSmallArrays)(cinfo);
  for (BlockArray* a = s->arrays; a; a = a->next) {
    if (a->rows) continue;
    const std::size_t rowBytes = std::size_t{a->width} * sizeof(JBLOCK);
    const JDIMENSION kept = a->keepTo - a->keepFrom;
    const bool shares = kept < a->height;
    a->rows = static_cast<JBLOCKROW*>(std::calloc(std::max<JDIMENSION>(a->height, 1), sizeof(JBLOCKROW)));
    a->memoryBytes = rowBytes * (kept + (shares ? 1 : 0));
    a->memory = a->memoryBytes ? static_cast<std::uint8_t*>(AllocatePixels(a->memoryBytes)) : nullptr;
    if (!a->rows || (a->memoryBytes && !a->memory)) ArrayError(cinfo, JERR_OUT_OF_MEMORY);
    a->scratch = shares ? reinterpret_cast<JBLOCKROW>(a->memory + rowBytes * kept) : nullptr;
    for (JDIMENSION r = 0; r < a->height; ++r)
      a->rows[r] = r >= a->keepFrom && r < a->keepTo
                       ? reinterpret_cast<JBLOCKROW>(a->memory + rowBytes * (r - a->keepFrom))
                       : a->scratch;
  }
}

// Both sides reach the arrays through this; the memory is zeroed, as
// libjpeg's pre-zeroed arrays read before they are written.
JBLOCKARRAY AccessBlockArray(j_common_ptr cinfo, jvirt_barray_ptr ptr, JDIMENSION startRow, JDIMENSION numRows,
                             boolean) {
  auto* a = reinterpret_cast<BlockArray*>(ptr);
  if (!a->rows || numRows > a->maxAccess || startRow > a->height || numRows > a->height - startRow)
    ArrayError(cinfo, JERR_BAD_VIRTUAL_ACCESS);
  return a->rows + startRow;
}

void FreeArrays(Session* s) {
  while (BlockArray* a = s->arrays) {
    s->arrays = a->next;
    if (a->memory) FreePixels(a->memory, a->memoryBytes);
    std::free(a->rows);
    std::free(a);
  }
}

[[noreturn]] void Jump(j_common_ptr cinfo) { longjmp(detail::ReaderOf(cinfo)->jump, 1); }

void OnWarning(j_common_ptr cinfo, int level) {
  // A warning means libjpeg goes on with data it made up (the file ended,
  // a restart marker is missing, a Huffman code is broken). A lossless copy
  // would carry those blocks as if they were the photo's.
  if (level >= 0) return;
  detail::ReaderOf(cinfo)->warned = 1;
  Jump(cinfo);
}

void OnProgress(j_common_ptr cinfo) {
  // Each scan costs a walk over the blocks it covers, data or not: counted
  // before libjpeg walks it, with the same caps as the full decode.
  auto* d = reinterpret_cast<j_decompress_ptr>(cinfo);
  Session* s = SessionOf(cinfo);
  if (d->input_scan_number == s->lastScan) return;
  s->lastScan = d->input_scan_number;
  for (int i = 0; i < d->comps_in_scan; ++i)
    s->scanBlocks += std::uint64_t{d->cur_comp_info[i]->width_in_blocks} * d->cur_comp_info[i]->height_in_blocks;
  if (d->input_scan_number > detail::kMaxJpegScans || s->scanBlocks > detail::kMaxJpegScanBlocks) {
    s->in.overLimit = 1;
    Jump(cinfo);
  }
}

[[noreturn]] void OnOutError(j_common_ptr cinfo) { longjmp(*reinterpret_cast<OutTrap*>(cinfo->err)->jump, 1); }
void Silent(j_common_ptr) {}
void SilentMessage(j_common_ptr, int) {}

constexpr unsigned kWholeMarker = 0xFFFF;

bool ReadHeader(Session* s, std::span<const std::uint8_t> data) {
  detail::JpegReader* r = &s->in;
  if (setjmp(r->jump)) return false;
  jpeg_create_decompress(&r->cinfo);
  r->cinfo.mem->max_memory_to_use = detail::kMaxJpegCodecMemory;
  s->realizeSmallArrays = r->cinfo.mem->realize_virt_arrays;
  r->cinfo.mem->request_virt_barray = RequestBlockArray;
  r->cinfo.mem->realize_virt_arrays = RealizeArrays;
  r->cinfo.mem->access_virt_barray = AccessBlockArray;
  r->cinfo.progress = &r->progress;
  // Saved markers are bounded by the file's own size.
  jpeg_save_markers(&r->cinfo, JPEG_APP0 + 1, kWholeMarker);
  jpeg_save_markers(&r->cinfo, JPEG_APP0 + 2, kWholeMarker);
  jpeg_save_markers(&r->cinfo, JPEG_COM, kWholeMarker);
  jpeg_mem_src(&r->cinfo, data.data(), static_cast<unsigned long>(data.size()));
  return jpeg_read_header(&r->cinfo, TRUE) == JPEG_HEADER_OK;
}

// Where each component's blocks start in the source, and how many blocks
// the crop's arrays hold.
struct ComponentPlan {
  JDIMENSION blockX, blockY;
  JDIMENSION arrayWidth, arrayHeight;  // rounded up to whole MCUs, as libjpeg reads them
};

struct Plan {
  int width, height;  // the stored crop
  ComponentPlan comp[MAX_COMPONENTS];
};

bool ReadCoefficients(Session* s, const Plan* plan, jvirt_barray_ptr* cropArrays, jvirt_barray_ptr** sourceArrays) {
  j_decompress_ptr in = &s->in.cinfo;
  if (setjmp(s->in.jump)) return false;
  // Requested before the read, which allocates every array at once.
  s->requestingCrop = true;
  for (int ci = 0; ci < in->num_components; ++ci) {
    const ComponentPlan& c = plan->comp[ci];
    cropArrays[ci] = (*in->mem->request_virt_barray)(reinterpret_cast<j_common_ptr>(in), JPOOL_IMAGE, TRUE,
                                                     c.arrayWidth, c.arrayHeight,
                                                     static_cast<JDIMENSION>(in->comp_info[ci].v_samp_factor));
  }
  s->requestingCrop = false;
  *sourceArrays = jpeg_read_coefficients(in);
  return *sourceArrays != nullptr;
}

struct Marker {
  int code;
  std::vector<std::uint8_t> payload;
};

bool WriteCrop(Session* s, std::FILE* file, const Plan* plan, jvirt_barray_ptr* cropArrays,
               jvirt_barray_ptr* sourceArrays, const Marker* markers, std::size_t markerCount) {
  j_decompress_ptr in = &s->in.cinfo;
  j_compress_ptr out = &s->out;
  auto inCommon = reinterpret_cast<j_common_ptr>(in);
  // Errors of either side end here.
  if (setjmp(s->in.jump)) return false;
  out->err = jpeg_std_error(&s->outTrap.pub);
  s->outTrap.pub.error_exit = OnOutError;
  s->outTrap.pub.output_message = Silent;
  s->outTrap.pub.emit_message = SilentMessage;
  s->outTrap.jump = &s->in.jump;
  jpeg_create_compress(out);
  out->mem->access_virt_barray = AccessBlockArray;
  jpeg_stdio_dest(out, file);
  // Quantisation tables, sampling, colour space (with the Adobe marker for
  // RGB, CMYK and YCCK files) and the JFIF resolution come from the source.
  jpeg_copy_critical_parameters(in, out);
  out->image_width = static_cast<JDIMENSION>(plan->width);
  out->image_height = static_cast<JDIMENSION>(plan->height);
  // No JFIF segment where the source had none (a camera's EXIF opens its file).
  out->write_JFIF_header = out->write_JFIF_header && in->saw_JFIF_marker;
  if (in->progressive_mode) jpeg_simple_progression(out);
  out->arith_code = in->arith_code;
  out->optimize_coding = in->arith_code ? FALSE : TRUE;
  jpeg_write_coefficients(out, cropArrays);
  for (std::size_t i = 0; i < markerCount; ++i)
    jpeg_write_marker(out, markers[i].code, markers[i].payload.data(),
                      static_cast<unsigned>(markers[i].payload.size()));
  for (int ci = 0; ci < out->num_components; ++ci) {
    const jpeg_component_info& comp = out->comp_info[ci];
    const ComponentPlan& c = plan->comp[ci];
    const std::size_t rowBytes = std::size_t{comp.width_in_blocks} * sizeof(JBLOCK);
    for (JDIMENSION row = 0; row < comp.height_in_blocks; ++row) {
      JBLOCKARRAY to = (*in->mem->access_virt_barray)(inCommon, cropArrays[ci], row, 1, TRUE);
      JBLOCKARRAY from = (*in->mem->access_virt_barray)(inCommon, sourceArrays[ci], c.blockY + row, 1, FALSE);
      std::memcpy(to[0], from[0] + c.blockX, rowBytes);
    }
  }
  jpeg_finish_compress(out);
  return true;
}

// Destroys both sides whatever happened.
struct SessionGuard {
  Session* s;
  ~SessionGuard() {
    jpeg_destroy_compress(&s->out);
    jpeg_destroy_decompress(&s->in.cinfo);
    FreeArrays(s);
  }
};

// ---- Geometry ----

struct Rect {
  int x0, y0, x1, y1;  // [x0, x1) x [y0, y1)
};

// The stored pixel shown at upright (u, v), for a stored picture of sw x sh.
void UprightToStored(int o, int sw, int sh, int u, int v, int& x, int& y) {
  std::int64_t sx = 0, sy = 0;
  StoredPixelOf(o, u, v, sw, sh, sx, sy);
  x = static_cast<int>(sx), y = static_cast<int>(sy);
}

// Where stored (x, y) is shown in the upright picture.
void StoredToUpright(int o, int sw, int sh, int x, int y, int& u, int& v) {
  std::int64_t ux = 0, uy = 0;
  UprightPixelOf(o, x, y, sw, sh, ux, uy);
  u = static_cast<int>(ux), v = static_cast<int>(uy);
}

// A rectangle through a corner mapping: its two extreme pixels, mapped,
// span the mapped rectangle.
template <typename Map>
Rect MapRect(const Rect& r, Map map) {
  int ax = 0, ay = 0, bx = 0, by = 0;
  map(r.x0, r.y0, ax, ay);
  map(r.x1 - 1, r.y1 - 1, bx, by);
  return {std::min(ax, bx), std::min(ay, by), std::max(ax, bx) + 1, std::max(ay, by) + 1};
}

std::span<const std::uint8_t> Payload(const jpeg_saved_marker_ptr m) { return {m->data, m->data_length}; }

bool Starts(std::span<const std::uint8_t> p, std::string_view sig) {
  return p.size() >= sig.size() && std::memcmp(p.data(), sig.data(), sig.size()) == 0;
}

constexpr std::string_view kExifSig{"Exif\0\0", 6};
constexpr std::string_view kXmpSig{"http://ns.adobe.com/xap/1.0/\0", 29};
constexpr std::string_view kXmpExtensionSig{"http://ns.adobe.com/xmp/extension/\0", 35};
constexpr std::string_view kIccSig{"ICC_PROFILE\0", 12};

int StoredOrientation(const jpeg_decompress_struct& cinfo) {
  for (jpeg_saved_marker_ptr m = cinfo.marker_list; m; m = m->next) {
    if (m->marker != JPEG_APP0 + 1 || !Starts(Payload(m), kExifSig)) continue;
    const int o = ExifOrientation(Payload(m).subspan(kExifSig.size()));
    return o >= 1 && o <= 8 ? o : 1;
  }
  return 1;
}

// The markers the crop carries, in the source's order: its first EXIF block
// edited for the crop, XMP packets, ICC profile chunks as they were (the
// coefficients are the same, so the profile still describes them, whatever
// the colour space) and comments.
std::vector<Marker> CarriedMarkers(const jpeg_decompress_struct& cinfo, int width, int height) {
  std::vector<Marker> kept;
  bool exifSeen = false;
  for (jpeg_saved_marker_ptr m = cinfo.marker_list; m; m = m->next) {
    const auto p = Payload(m);
    if (m->marker == JPEG_APP0 + 1 && Starts(p, kExifSig)) {
      if (exifSeen) continue;
      exifSeen = true;
      const auto block = ExifForStoredCrop(p.subspan(kExifSig.size()), width, height);
      // A damaged block, or one grown past a segment, is left out.
      if (block.empty() || block.size() > kMaxExifBytes) continue;
      Marker exif{m->marker, std::vector<std::uint8_t>(kExifSig.begin(), kExifSig.end())};
      exif.payload.insert(exif.payload.end(), block.begin(), block.end());
      kept.push_back(std::move(exif));
    } else if ((m->marker == JPEG_APP0 + 1 && (Starts(p, kXmpSig) || Starts(p, kXmpExtensionSig))) ||
               (m->marker == JPEG_APP0 + 2 && Starts(p, kIccSig)) || m->marker == JPEG_COM) {
      kept.push_back({m->marker, std::vector<std::uint8_t>(p.begin(), p.end())});
    }
  }
  return kept;
}

std::uint64_t RoundUp(std::uint64_t n, std::uint64_t step) { return (n + step - 1) / step * step; }

// Why libjpeg stopped, once the header has been read.
Error ReadFailure(const Session& s) {
  if (s.in.overLimit) return Error::TooLarge;
  const int code = s.in.pub.msg_code;
  if (code == JERR_OUT_OF_MEMORY || code == JERR_NO_BACKING_STORE) return Error::TooLarge;
  return Error::Malformed;
}

}  // namespace

LosslessCut SaveJpegLossless(std::span<const std::uint8_t> source, int x, int y, int w, int h, LosslessCorner corner,
                             const std::string& path) {
  LosslessCut cut;
  if (!detail::SniffJpeg(source)) {
    cut.error = Error::NotJpeg;
    return cut;
  }
  Session s{};
  SessionGuard guard{&s};
  detail::InitJpegReader(&s.in);
  s.in.data = source.data();
  s.in.pub.emit_message = OnWarning;
  s.in.progress.progress_monitor = OnProgress;
  if (!ReadHeader(&s, source)) {
    cut.error = s.in.overLimit ? Error::TooLarge : Error::Malformed;
    return cut;
  }
  const jpeg_decompress_struct& in = s.in.cinfo;
  const int sw = static_cast<int>(std::min<JDIMENSION>(in.image_width, kMaxDimension + 1));
  const int sh = static_cast<int>(std::min<JDIMENSION>(in.image_height, kMaxDimension + 1));
  if (sw < 1 || sh < 1 || sw > kMaxDimension || sh > kMaxDimension) {
    cut.error = Error::TooLarge;
    return cut;
  }
  const J_COLOR_SPACE space = in.jpeg_color_space;
  if (space != JCS_GRAYSCALE && space != JCS_YCbCr && space != JCS_RGB && space != JCS_CMYK && space != JCS_YCCK) {
    cut.error = Error::Unsupported;
    return cut;
  }
  // A component sampled at a fraction of the largest factor is carried by
  // the coefficients but decoded by no one: its crop would not open either.
  for (int ci = 0; in.num_components > 1 && ci < in.num_components; ++ci) {
    if (in.max_h_samp_factor % in.comp_info[ci].h_samp_factor != 0 ||
        in.max_v_samp_factor % in.comp_info[ci].v_samp_factor != 0) {
      cut.error = Error::Unsupported;
      return cut;
    }
  }

  // The block grid: one block for a single component, whose scan has no
  // larger unit; otherwise the iMCU the sampling factors make.
  const bool single = in.num_components == 1;
  const int bw = single ? DCTSIZE : in.max_h_samp_factor * DCTSIZE;
  const int bh = single ? DCTSIZE : in.max_v_samp_factor * DCTSIZE;
  const int orientation = StoredOrientation(in);
  const bool swaps = OrientationSwapsSides(orientation);
  const int uw = swaps ? sh : sw, uh = swaps ? sw : sh;
  cut.blockWidth = swaps ? bh : bw;
  cut.blockHeight = swaps ? bw : bh;

  // The asked rectangle inside the upright picture, in 64 bits since X and
  // Y may be anything.
  const Rect asked{static_cast<int>(std::clamp<std::int64_t>(x, 0, uw)),
                   static_cast<int>(std::clamp<std::int64_t>(y, 0, uh)),
                   static_cast<int>(std::clamp<std::int64_t>(std::int64_t{x} + std::max(w, 0), 0, uw)),
                   static_cast<int>(std::clamp<std::int64_t>(std::int64_t{y} + std::max(h, 0), 0, uh))};
  if (asked.x0 >= asked.x1 || asked.y0 >= asked.y1) {
    cut.error = Error::OutsidePicture;
    return cut;
  }
  Rect stored = MapRect(asked, [&](int u, int v, int& sx, int& sy) { UprightToStored(orientation, sw, sh, u, v, sx, sy); });
  const bool onGrid = stored.x0 % bw == 0 && stored.y0 % bh == 0;
  stored.x0 -= stored.x0 % bw;
  stored.y0 -= stored.y0 % bh;
  const Rect written = MapRect(stored, [&](int sx, int sy, int& u, int& v) { StoredToUpright(orientation, sw, sh, sx, sy, u, v); });
  cut.x = written.x0, cut.y = written.y0, cut.w = written.x1 - written.x0, cut.h = written.y1 - written.y0;
  if (corner == LosslessCorner::Exact && !onGrid) {
    cut.error = Error::OffBlockBoundary;
    return cut;
  }

  Plan plan{};
  plan.width = stored.x1 - stored.x0;
  plan.height = stored.y1 - stored.y0;
  // What the arrays hold, and what the read walks: every block of the
  // picture, whether its row is kept or not.
  std::uint64_t coefficientBytes = 0, walkedBytes = 0;
  s.rowsMayShare = !in.progressive_mode;
  for (int ci = 0; ci < in.num_components; ++ci) {
    const jpeg_component_info& c = in.comp_info[ci];
    const int hs = c.h_samp_factor, vs = c.v_samp_factor;
    ComponentPlan& p = plan.comp[ci];
    p.blockX = static_cast<JDIMENSION>(single ? stored.x0 / DCTSIZE : stored.x0 / bw * hs);
    p.blockY = static_cast<JDIMENSION>(single ? stored.y0 / DCTSIZE : stored.y0 / bh * vs);
    // As libjpeg sizes the crop's components from its width and height.
    const std::uint64_t wib = RoundUp(std::uint64_t(plan.width) * hs, std::uint64_t(in.max_h_samp_factor) * DCTSIZE) /
                              (std::uint64_t(in.max_h_samp_factor) * DCTSIZE);
    const std::uint64_t hib = RoundUp(std::uint64_t(plan.height) * vs, std::uint64_t(in.max_v_samp_factor) * DCTSIZE) /
                              (std::uint64_t(in.max_v_samp_factor) * DCTSIZE);
    p.arrayWidth = static_cast<JDIMENSION>(RoundUp(wib, hs));
    p.arrayHeight = static_cast<JDIMENSION>(RoundUp(hib, vs));
    s.keepFrom[ci] = p.blockY;
    s.keepTo[ci] = p.blockY + p.arrayHeight;
    const std::uint64_t sourceRows =
        s.rowsMayShare ? std::uint64_t{p.arrayHeight} + 1 : RoundUp(c.height_in_blocks, vs);
    coefficientBytes += (RoundUp(c.width_in_blocks, hs) * sourceRows +
                         std::uint64_t{p.arrayWidth} * p.arrayHeight) * kCoefBytesPerBlock;
    walkedBytes += RoundUp(c.width_in_blocks, hs) * RoundUp(c.height_in_blocks, vs) * kCoefBytesPerBlock;
  }
  const std::uint64_t allowed =
      std::max(detail::kJpegFreeCoefficientBytes, source.size() * detail::kMaxJpegCoefficientBytesPerFileByte);
  if (coefficientBytes > static_cast<std::uint64_t>(detail::kMaxJpegCodecMemory) || walkedBytes > allowed) {
    cut.error = Error::TooLarge;
    return cut;
  }
  if (!ReserveMemory(coefficientBytes, MemoryUse::Working, nullptr)) {
    cut.error = Error::NoMemory;
    return cut;
  }

  std::vector<Marker> markers;
  try {
    markers = CarriedMarkers(in, plan.width, plan.height);
  } catch (const std::bad_alloc&) {
    cut.error = Error::NoMemory;
    return cut;
  }
  jvirt_barray_ptr cropArrays[MAX_COMPONENTS] = {};
  jvirt_barray_ptr* sourceArrays = nullptr;
  if (!ReadCoefficients(&s, &plan, cropArrays, &sourceArrays)) {
    cut.error = ReadFailure(s);
    return cut;
  }

  // Only a source read whole gets as far as a file.
  detail::AtomicFile file(path);
  if (!file.ok()) {
    cut.error = detail::SaveRefusal(path, file.error());
    return cut;
  }
  errno = 0;
  if (!WriteCrop(&s, file.stream(), &plan, cropArrays, sourceArrays, markers.data(), markers.size())) {
    // An error of the compressor is a failure to write; the source was read whole.
    cut.error = detail::WriteFailure(errno);
    return cut;
  }
  if (!file.commit()) {
    cut.error = detail::WriteFailure(errno);
    return cut;
  }
  return cut;
}

}  // namespace vimg
