/*
 * Turns a crop request, given as command-line words or as lines of a job file, into a Job and
 * carries it out. Text flows from ForEachJobLine through ParseJobLine, which splits each line with
 * shell-like quoting in SplitWords and reads the words into a ParsedLine with ParseJobWords.
 * RunJob crops from the file on disk and RunJobOn from a picture already decoded by LoadSource;
 * both hand any lossless job to RunLosslessJob, which writes the JPEG itself and reports the
 * rectangle it wrote. Every runner returns a JobOutcome whose error holds the message to print,
 * and SaveCrop chooses PNG or JPEG by the output name.
 */
#include "cli/job.h"

#include <charconv>
#include <cstdint>
#include <span>

#include "platform/image/codec.h"
#include "platform/image/jpeg/jpeg_lossless.h"
#include "platform/image/limits.h"
#include "platform/image/write/save_format.h"

namespace vcrop {

namespace {

// X and Y get no range check, so a negative corner such as "-5" passes here; only the whole-number
// rule applies.
bool ParseCoordinate(const char* name, std::string_view s, int& out, std::string& error) {
  if (ParseWholeNumber(s, out)) return true;
  error = std::string(name) + " is not a whole number: '" + std::string(s) + "'";
  return false;
}

// These are the blanks that separate words; '\n' is not one of them, since ForEachJobLine has
// already cut the text at each newline.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

// A failed outcome sets only the message; ok and wroteRect keep their false defaults.
JobOutcome Failed(std::string why) {
  JobOutcome o;
  o.error = std::move(why);
  return o;
}

}  // namespace

bool ParseWholeNumber(std::string_view s, int& out) {
  const char* end = s.data() + s.size();
  // from_chars for int takes an optional leading '-' but no '+' or whitespace, and a value beyond
  // int's range gives result_out_of_range.
  const auto [ptr, ec] = std::from_chars(s.data(), end, out);
  // ptr == end refuses trailing text: for "12px", from_chars stops at 'p' and the number is
  // rejected.
  return !s.empty() && ec == std::errc{} && ptr == end;
}

bool ParseSize(const char* name, std::string_view s, int& out, std::string& error) {
  // For "0" the parse succeeds but out >= 1 fails, so out holds 0 while the function still returns
  // false with the message.
  if (ParseWholeNumber(s, out) && out >= 1 && out <= vimg::kMaxDimension) return true;
  error = std::string(name) + " must be a whole number from 1 to " + std::to_string(vimg::kMaxDimension) + ": '" +
          std::string(s) + "'";
  return false;
}

// The format follows only the output name, through SavesAsPng; a successful save reports no
// rectangle, because a decoded crop writes exactly what was asked.
JobOutcome SaveCrop(const vimg::Image& img, const std::string& output) {
  const vimg::Error err =
      vimg::SavesAsPng(output) ? vimg::SavePng(img, output) : vimg::SaveJpeg(img, output, vimg::kJpegSaveSetting);
  if (err != vimg::Error::None) return Failed("cannot write " + output + ": " + vimg::ErrorMessage(err));
  JobOutcome o;
  o.ok = true;
  return o;
}

// words is cleared first so a reused vector never keeps an earlier line's words; on failure it may
// still hold the words read before the error.
bool SplitWords(std::string_view line, std::vector<std::string>& words, std::string& error) {
  words.clear();
  std::size_t i = 0;
  const std::size_t n = line.size();
  // Each turn reads one word; the loop ends only by returning, at the end of the line, at a
  // comment or on an error.
  while (true) {
    while (i < n && IsBlank(line[i])) ++i;
    // '#' ends the line only where a word would start: "a#b" is one word, but "a #b" gives just
    // "a".
    if (i == n || line[i] == '#') return true;
    std::string word;
    // Quoted and unquoted pieces with no blank between them join into one word: ab'c d'"e" gives
    // "abc de".
    while (i < n && !IsBlank(line[i])) {
      const char c = line[i++];
      if (c == '\\') {
        if (i == n) {
          error = "a backslash ends the line";
          return false;
        }
        word += line[i++];
      } else if (c == '\'') {
        // Inside single quotes nothing is special, not even a backslash.
        const std::size_t close = line.find('\'', i);
        if (close == std::string_view::npos) {
          error = "a single quote is not closed";
          return false;
        }
        word.append(line.substr(i, close - i));
        i = close + 1;
      } else if (c == '"') {
        while (true) {
          if (i == n) {
            error = "a double quote is not closed";
            return false;
          }
          const char q = line[i++];
          if (q == '"') break;
          // Only these four characters lose their backslash; before any other character the
          // backslash stays, so "a\nb" in double quotes keeps all four characters.
          if (q == '\\' && i < n && (line[i] == '"' || line[i] == '\\' || line[i] == '$' || line[i] == '`')) {
            word += line[i++];
          } else {
            word += q;
          }
        }
      } else {
        word += c;
      }
    }
    // A word is pushed even when empty, so '' or "" counts as one argument.
    words.push_back(std::move(word));
  }
}

// lossless is taken by value, so a leading flag overrides the caller's default for this job only.
bool ParseJobWords(const std::vector<std::string>& args, Lossless lossless, Job& job, std::string& error) {
  std::size_t first = 0;
  // Only the first word may be a flag; a "--" word anywhere later is an ordinary argument.
  if (!args.empty() && args[0] == "--lossless") {
    lossless = Lossless::MoveToBlock;
    first = 1;
  } else if (!args.empty() && args[0] == "--lossless=exact") {
    lossless = Lossless::Exact;
    first = 1;
  } else if (!args.empty() && args[0].starts_with("--")) {
    error = "unknown option '" + args[0] + "'";
    return false;
  }
  // With "--lossless a.jpg 0 0 8 8", first is 1 and five words remain, so the message reads "found
  // 5 words".
  if (args.size() - first != 6) {
    error = "expected INPUT X Y WIDTH HEIGHT OUTPUT, found " + std::to_string(args.size() - first) +
            (args.size() - first == 1 ? " word" : " words");
    return false;
  }
  const std::string* a = args.data() + first;
  // X, Y, WIDTH and HEIGHT are checked in that order and stop at the first failure, whose message
  // is left in error; numbers parsed before it stay in job, while input, output and mode are set
  // only once all four pass.
  if (!ParseCoordinate("X", a[1], job.x, error) || !ParseCoordinate("Y", a[2], job.y, error) ||
      !ParseSize("WIDTH", a[3], job.w, error) || !ParseSize("HEIGHT", a[4], job.h, error))
    return false;
  job.input = a[0];
  job.output = a[5];
  job.lossless = lossless;
  return true;
}

// kind starts as Blank and stays so for an empty or comment-only line; the line number is set
// before parsing so a Bad line can still be reported by it.
ParsedLine ParseJobLine(std::string_view line, int number, Lossless lossless) {
  ParsedLine p;
  p.job.line = number;
  std::vector<std::string> words;
  if (!SplitWords(line, words, p.error)) {
    p.kind = ParsedLine::Bad;
  } else if (!words.empty()) {
    p.kind = ParseJobWords(words, lossless, p.job, p.error) ? ParsedLine::Crop : ParsedLine::Bad;
  }
  return p;
}

void ForEachJobLine(std::string_view text, Lossless lossless, const std::function<void(ParsedLine&)>& take) {
  int number = 0;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // Dropping one trailing '\r' makes \r\n files read like \n files.
    if (line.ends_with('\r')) line.remove_suffix(1);
    ParsedLine parsed = ParseJobLine(line, ++number, lossless);
    // The ParsedLine is passed by non-const reference so take may move the job out of it, as
    // ParseJobText does.
    if (parsed.kind != ParsedLine::Blank) take(parsed);
    // Without a newline the rest is the final line and text becomes empty; a trailing newline adds
    // no empty line, because the loop stops once text is empty.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
  }
}

std::vector<ParsedLine> ParseJobText(std::string_view text, Lossless lossless) {
  std::vector<ParsedLine> lines;
  ForEachJobLine(text, lossless, [&](ParsedLine& l) { lines.push_back(std::move(l)); });
  return lines;
}

vimg::Image LoadSource(const std::string& input, std::string& error) {
  vimg::Decoded loaded = vimg::LoadFile(input);
  // error is written only on failure; callers test the returned image with isNull.
  if (!loaded) error = "cannot load " + input + ": " + vimg::ErrorMessage(loaded.error);
  return loaded.image;
}

JobOutcome RunJob(const Job& job) {
  // Lossless jobs never decode, so they skip both the read below and CropFile.
  if (job.lossless != Lossless::Off) return RunLosslessJob(job);
  // The file is cut by decoding only what the rectangle needs where its
  // format allows; the others take the full load, inside CropFile.
  std::vector<std::uint8_t> data;
  vimg::Error read = vimg::ReadWholeFile(job.input, data);
  if (read == vimg::Error::None) {
    const vimg::Decoded cut = vimg::CropFile(data, job.x, job.y, job.w, job.h);
    if (cut) return SaveCrop(cut.image, job.output);
    // A failed cut that reports Error::None is told as Malformed, so the message always names a
    // cause.
    read = cut.error == vimg::Error::None ? vimg::Error::Malformed : cut.error;
  }
  return Failed("cannot load " + job.input + ": " + vimg::ErrorMessage(read));
}

JobOutcome RunJobOn(const Job& job, const vimg::Image& source) {
  if (job.lossless != Lossless::Off) return RunLosslessJob(job);
  // Grab's null result is reported as out of memory.
  const vimg::Image out = vimg::Grab(source, job.x, job.y, job.w, job.h);
  if (out.isNull()) {
    return Failed("cannot cut the rectangle: " + std::string(vimg::ErrorMessage(vimg::Error::NoMemory)));
  }
  return SaveCrop(out, job.output);
}

namespace {

// "an 8-pixel", "a 16x8-pixel": the block grid as the user sees it.
std::string BlockName(int w, int h) {
  // 8 and 8 give "an 8-pixel", and 16 and 8 give "a 16x8-pixel"; the article follows the sound of
  // the leading digit.
  const std::string size = w == h ? std::to_string(w) : std::to_string(w) + "x" + std::to_string(h);
  return (size.starts_with("8") ? "an " : "a ") + size + "-pixel";
}

}  // namespace

JobOutcome RunLosslessJob(const Job& job) {
  // This is checked before the input is read, so a PNG output name fails without touching the
  // file.
  if (vimg::SavesAsPng(job.output)) return Failed("--lossless writes JPEG files only, not PNG: " + job.output);
  std::vector<std::uint8_t> data;
  if (const vimg::Error err = vimg::ReadWholeFile(job.input, data); err != vimg::Error::None)
    return Failed("cannot load " + job.input + ": " + vimg::ErrorMessage(err));
  const auto corner = job.lossless == Lossless::Exact ? vimg::LosslessCorner::Exact : vimg::LosslessCorner::MoveToBlock;
  // SaveJpegLossless writes the output itself and returns the rectangle it used, which can differ
  // from the request when the corner moves onto the block grid.
  const vimg::LosslessCut cut = vimg::SaveJpegLossless(data, job.x, job.y, job.w, job.h, corner, job.output);
  // The rectangle is built once because both the success path and the OffBlockBoundary messages
  // quote it as X Y WIDTH HEIGHT.
  const std::string written = std::to_string(cut.x) + " " + std::to_string(cut.y) + " " + std::to_string(cut.w) +
                              " " + std::to_string(cut.h);
  switch (cut.error) {
    case vimg::Error::None: {
      JobOutcome o;
      o.ok = true;
      // wroteRect makes DoneLine append the rectangle as written.
      o.wroteRect = true;
      o.x = cut.x, o.y = cut.y, o.w = cut.w, o.h = cut.h;
      return o;
    }
    case vimg::Error::OffBlockBoundary:
      // A corner that differs from the request means the grid would move it, so the message offers
      // --lossless with the moved corner; an unmoved corner falls to the orientation case below.
      if (cut.x != job.x || cut.y != job.y)
        return Failed("the corner is not on " + BlockName(cut.blockWidth, cut.blockHeight) +
                      " block boundary; use --lossless to move it to " + std::to_string(cut.x) + " " +
                      std::to_string(cut.y) + " (writing " + written + ")");
      // A turned photo's blocks start from another corner of the picture.
      return Failed("the rectangle does not start on " + BlockName(cut.blockWidth, cut.blockHeight) +
                    " block boundary of the photo as stored (its EXIF orientation turns it); use --lossless to write " +
                    written);
    // These errors concern the output and are named by job.output; every other error is blamed on
    // the input.
    case vimg::Error::FolderMissing:
    case vimg::Error::WriteDenied:
    case vimg::Error::ReadOnlyTarget:
    case vimg::Error::FolderRefusesNewFiles:
    case vimg::Error::DiskFull:
    case vimg::Error::WriteFailed:
      return Failed("cannot write " + job.output + ": " + vimg::ErrorMessage(cut.error));
    default:
      return Failed("cannot cut " + job.input + " losslessly: " + vimg::ErrorMessage(cut.error));
  }
}

}  // namespace vcrop
