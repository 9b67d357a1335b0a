// The Windows resource script compiled with the cross tool chain's resource
// compiler, and the resulting .res read back: the version block field by
// field and the application icon group.

#include <gtest/gtest.h>
#include <cstdlib>
#include <filesystem>
#include <optional>

#include "tests/assets/support.h"

namespace {

namespace fs = std::filesystem;
using assets_test::Bytes;
using assets_test::Describe;
using assets_test::kAppLayout;
using assets_test::ScratchDir;
using assets_test::U16;
using assets_test::U32;

struct Resource {
  int type = -1;  // numeric types only; -1 for a named one
  int name = -1;
  int language = -1;
  std::span<const std::uint8_t> data;
};

// A resource name or type is 0xFFFF and a number, or a NUL-terminated
// UTF-16 string.
std::optional<std::size_t> ReadId(std::span<const std::uint8_t> b, std::size_t at, std::size_t end, int& id) {
  // Both forms need at least four bytes here: the 0xFFFF marker with its number, or a string of
  // one character and its NUL. With fewer left before end the read fails.
  if (at + 4 > end) return std::nullopt;
  if (U16(b, at) == 0xFFFF) {
    id = U16(b, at + 2);
    return at + 4;
  }
  // A string ID keeps -1 rather than its text, so Find can only match resources with numeric IDs.
  id = -1;
  // Scans whole UTF-16 units up to end and returns the offset just past the NUL. A string with no
  // NUL before end makes the whole record unreadable.
  while (at + 2 <= end) {
    if (U16(b, at) == 0) return at + 2;
    at += 2;
  }
  return std::nullopt;
}

// Walks the .res records one after another. Each starts with two DWORDs, DataSize then HeaderSize,
// and the header then holds the type, the name and a 16-byte fixed block. Any malformed record
// fails the whole file, and a tail shorter than eight bytes is ignored.
std::optional<std::vector<Resource>> ReadRes(std::span<const std::uint8_t> b) {
  std::vector<Resource> out;
  std::size_t at = 0;
  while (at + 8 <= b.size()) {
    const std::uint32_t dataSize = U32(b, at), headerSize = U32(b, at + 4);
    // The header must at least hold the two size DWORDs and two numeric IDs, and header plus data
    // must lie inside the buffer.
    if (headerSize < 16 || at + headerSize + dataSize > b.size()) return std::nullopt;
    Resource r;
    auto p = ReadId(b, at + 8, at + headerSize, r.type);
    if (p) p = ReadId(b, *p, at + headerSize, r.name);
    if (!p) return std::nullopt;
    // Example: a name ending at offset 0x1A rounds up to 0x1C. The language word is then read six
    // bytes into that 16-byte block, at 0x22.
    std::size_t fixed = (*p + 3) & ~std::size_t{3};  // DataVersion follows, DWORD-aligned
    if (fixed + 16 > at + headerSize) return std::nullopt;
    r.language = U16(b, fixed + 6);
    // The span points into the caller's buffer, so each Resource is only usable while that buffer
    // lives unchanged.
    r.data = b.subspan(at + headerSize, dataSize);
    out.push_back(r);
    // Records also start on DWORD boundaries. Example: a record at 0 with a 32-byte header and 13
    // bytes of data puts the next record at 48, not 45.
    at = (at + headerSize + dataSize + 3) & ~std::size_t{3};
  }
  return out;
}

// One node of a version block: length, value length, type, key, value and
// children, each part DWORD-aligned.
struct Node {
  std::u16string key;
  std::span<const std::uint8_t> value;
  // The raw value-length field: for text nodes (type 1) it counts UTF-16 units, otherwise bytes;
  // ReadNode converts it when slicing value.
  int valueLength = 0;
  int type = 0;
  std::vector<Node> children;
};

// Pairs bytes little-endian into code units; an odd trailing byte is dropped.
std::u16string Utf16(std::span<const std::uint8_t> b) {
  std::u16string s;
  for (std::size_t i = 0; i + 1 < b.size(); i += 2) s.push_back(static_cast<char16_t>(U16(b, i)));
  return s;
}
// Widens each char to one code unit, so it only matches text that is plain ASCII.
std::u16string FromAscii(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// Reads one node and, recursively, its children. It fails if any part overruns the buffer or the
// node's own length. On success, next receives at + length, which the caller aligns itself.
std::optional<Node> ReadNode(std::span<const std::uint8_t> b, std::size_t at, std::size_t& next) {
  if (at + 6 > b.size()) return std::nullopt;
  const std::size_t length = U16(b, at);
  const std::size_t end = at + length;
  // Six bytes is the three-word header, so a shorter length cannot hold even the key's start.
  if (length < 6 || end > b.size()) return std::nullopt;
  Node n;
  n.valueLength = U16(b, at + 2);
  n.type = U16(b, at + 4);
  std::size_t p = at + 6;
  while (true) {
    // The key must end with a NUL inside the node.
    if (p + 2 > end) return std::nullopt;
    char16_t c = static_cast<char16_t>(U16(b, p));
    p += 2;
    if (c == 0) break;
    n.key.push_back(c);
  }
  p = (p + 3) & ~std::size_t{3};
  // Example: a text node with valueLength 7 takes 14 bytes, while a binary node with valueLength
  // 52 takes 52.
  const std::size_t valueBytes = n.type == 1 ? 2 * static_cast<std::size_t>(n.valueLength) : n.valueLength;
  if (p + valueBytes > end) return std::nullopt;
  n.value = b.subspan(p, valueBytes);
  // Children begin at the first DWORD boundary after the value; a node with no children ends the
  // loop at once.
  p = (p + valueBytes + 3) & ~std::size_t{3};
  while (p < end) {
    std::size_t after = 0;
    auto child = ReadNode(b, p, after);
    if (!child) return std::nullopt;
    n.children.push_back(std::move(*child));
    // A child's end may be unaligned, so the next sibling is looked for at the next multiple of
    // four.
    p = (after + 3) & ~std::size_t{3};
  }
  next = end;
  return n;
}

// Returns the first child with exactly that key, or nullptr when none has it.
const Node* Child(const Node& n, const std::u16string& key) {
  for (const Node& c : n.children)
    if (c.key == key) return &c;
  return nullptr;
}

// Each test compiles the resource script afresh into its own scratch folder and parses the result.
// The test is skipped when the cross resource compiler is not available.
class ResourceScript : public ::testing::Test {
 protected:
  void SetUp() override {
    // The path comes from the build; an empty value means the build found no resource compiler.
    const std::string windres = VADRELLE_WINDRES_PATH;
    if (windres.empty() || !fs::exists(windres))
      GTEST_SKIP() << "i686-w64-mingw32-windres is not installed (package binutils-mingw-w64-i686)";
    // ScratchDir leaves its path empty when the folder could not be made.
    ASSERT_FALSE(dir_.path().empty());
    const fs::path res = dir_.path() / "vadrelle.res";
    // Runs the script through cpp as C with RC_INVOKED defined and writes a binary .res. Every
    // path is double-quoted for the shell.
    const std::string command = "\"" + windres +
                                "\" --preprocessor=cpp --preprocessor-arg=-xc --preprocessor-arg=-DRC_INVOKED"
                                " -c 65001 -O res -i \"" VADRELLE_RC_FILE "\" -o \"" +
                                res.string() + "\"";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    bytes_ = assets_test::ReadFile(res.string());
    // resources_ keeps spans into bytes_, so bytes_ must not be reassigned or resized after this
    // point.
    auto list = ReadRes(bytes_);
    ASSERT_TRUE(list.has_value()) << "malformed .res";
    resources_ = *list;
  }
  // Returns the first resource with this numeric type and ID; named resources, stored as -1, never
  // match.
  const Resource* Find(int type, int name) const {
    for (const Resource& r : resources_)
      if (r.type == type && r.name == name) return &r;
    return nullptr;
  }

  ScratchDir dir_;
  Bytes bytes_;
  std::vector<Resource> resources_;
};

// The standard numeric resource types for an icon image, an icon group and a version block.
constexpr int kRtIcon = 3, kRtGroupIcon = 14, kRtVersion = 16;

TEST_F(ResourceScript, VersionBlockFixedPart) {
  const Resource* r = Find(kRtVersion, 1);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->language, 0);
  std::size_t end = 0;
  auto root = ReadNode(r->data, 0, end);
  ASSERT_TRUE(root.has_value());
  EXPECT_EQ(root->key, u"VS_VERSION_INFO");
  // The fixed part is 13 DWORDs, one for each row of the table below.
  ASSERT_EQ(root->value.size(), 52u);
  const auto v = root->value;
  const struct {
    const char* field;
    std::size_t at;
    std::uint32_t want;
  } fields[] = {
      {"signature", 0, 0xFEEF04BD}, {"structure version", 4, 0x00010000},
      {"file version, high", 8, 0x00010000}, {"file version, low", 12, 0},
      {"product version, high", 16, 0x00010000}, {"product version, low", 20, 0},
      {"flags mask", 24, 0x29}, {"flags", 28, 0x28}, {"operating system", 32, 4},
      {"file type", 36, 1}, {"file subtype", 40, 0}, {"date, high", 44, 0}, {"date, low", 48, 0},
  };
  // Each field is read as a little-endian DWORD at its offset, and a failure names the field.
  for (const auto& f : fields) EXPECT_EQ(U32(v, f.at), f.want) << f.field;
}

TEST_F(ResourceScript, VersionStringsInOrder) {
  const Resource* r = Find(kRtVersion, 1);
  ASSERT_NE(r, nullptr);
  std::size_t end = 0;
  auto root = ReadNode(r->data, 0, end);
  ASSERT_TRUE(root.has_value());
  const Node* info = Child(*root, u"StringFileInfo");
  ASSERT_NE(info, nullptr);
  // Exactly one string table is expected. Its key must agree with the language and code page pair
  // that Translation holds below.
  ASSERT_EQ(info->children.size(), 1u);
  const Node& table = info->children[0];
  EXPECT_EQ(table.key, u"000004E4");

  const std::pair<const char*, std::string> want[] = {
      {"ProductName", "OSTREL VADRELLE"},
      {"ProductVersion", "1.00.00.00.02"},
      {"SpecialBuild", "Recadreur d'image"},
      {"PrivateBuild", "Recadreur d'image"},
      {"CompanyName", "Ostrel"},
      {"FileDescription", "Recadreur d'image"},
      {"FileVersion", "1.00.00.00.02"},
      {"InternalName", "OSTREL VADRELLE"},
      {"LegalCopyright", VADRELLE_EXPECTED_LEGAL},
      {"OriginalFilename", "OSTREL VADRELLE"},
      {"E-Mail", VADRELLE_EXPECTED_EMAIL},
      {"Web", VADRELLE_EXPECTED_WEB},
      {"Comments", "Ce logiciel est gratuit"},
  };
  // Count and order are both checked: the strings must appear in exactly this sequence.
  ASSERT_EQ(table.children.size(), std::size(want));
  for (std::size_t i = 0; i < std::size(want); ++i) {
    SCOPED_TRACE(want[i].first);
    const Node& s = table.children[i];
    EXPECT_EQ(s.key, FromAscii(want[i].first));
    EXPECT_EQ(s.type, 1);  // text
    // The stored text counts its terminating NUL, so trailing zeros are stripped before comparing.
    std::u16string value = Utf16(s.value);
    while (!value.empty() && value.back() == 0) value.pop_back();
    EXPECT_TRUE(value == FromAscii(want[i].second));
  }

  const Node* vars = Child(*root, u"VarFileInfo");
  ASSERT_NE(vars, nullptr);
  const Node* translation = Child(*vars, u"Translation");
  ASSERT_NE(translation, nullptr);
  // Translation is two 16-bit words, the language then the code page, matching the table key
  // above.
  ASSERT_EQ(translation->value.size(), 4u);
  EXPECT_EQ(U16(translation->value, 0), 0x0000);
  EXPECT_EQ(U16(translation->value, 2), 0x04E4);
}

TEST_F(ResourceScript, IconGroupListsTheEightImagesInOrder) {
  const Resource* group = Find(kRtGroupIcon, 1);
  ASSERT_NE(group, nullptr);
  EXPECT_EQ(group->language, 0);
  const auto g = group->data;
  // The group header is three words: reserved 0, type 1 for icons, and the image count.
  ASSERT_GE(g.size(), 6u);
  EXPECT_EQ(U16(g, 0), 0);
  EXPECT_EQ(U16(g, 2), 1);
  // The same images as the application icon file, in its order.
  ASSERT_EQ(U16(g, 4), 8);
  ASSERT_EQ(kAppLayout.size(), 8u);
  // Each directory entry takes 14 bytes, so eight images make 6 + 8 × 14 = 118 bytes.
  ASSERT_EQ(g.size(), 6u + kAppLayout.size() * 14);
  for (std::size_t i = 0; i < kAppLayout.size(); ++i) {
    const assets_test::IconEntry& want = kAppLayout[i];
    SCOPED_TRACE(Describe(want));
    // Within an entry, byte 0 is the width, 1 the height, +6 the bit count, +8 the image's byte
    // size and +12 the ID of its icon resource. Example: the second image starts at 20.
    const std::size_t at = 6 + 14 * i;
    // A 256-pixel side does not fit in a byte and is stored as 0.
    EXPECT_EQ(g[at], want.size == 256 ? 0 : want.size);
    EXPECT_EQ(g[at + 1], want.size == 256 ? 0 : want.size);
    EXPECT_EQ(U16(g, at + 6), want.bits);
    EXPECT_EQ(U32(g, at + 8), want.bytes);
    const int id = U16(g, at + 12);
    // Image IDs run 1 to 8 in directory order, and each must name an existing icon resource of the
    // declared size.
    EXPECT_EQ(id, static_cast<int>(i) + 1);
    const Resource* image = Find(kRtIcon, id);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->data.size(), want.bytes);
    // 40 is the size of a BITMAPINFOHEADER, the first DWORD of a bitmap image.
    EXPECT_EQ(U32(image->data, 0), 40u);  // a bitmap, not PNG
  }
}

}  // namespace
