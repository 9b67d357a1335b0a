// One crop of vadrelle-crop: what it asks for, read from the command line or
// from one line of a job file, and how it is carried out.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/image/picture/image.h"

namespace vcrop {

// How a lossless crop treats a corner off the JPEG block grid: moved up and
// left onto it, or refused.
enum class Lossless { Off, MoveToBlock, Exact };

struct Job {
  int line = 0;  // in the job file; 0 for the command line's own crop
  std::string input;
  int x = 0, y = 0, w = 0, h = 0;
  std::string output;
  Lossless lossless = Lossless::Off;
};

// A job file's line as read: a job, nothing (blank, or only a comment), or
// the reason it is not a job.
struct ParsedLine {
  enum Kind { Blank, Crop, Bad } kind = Blank;
  Job job;
  std::string error;
};

// The whole of `s` as a number: "12px", " 12", "+4" and "" are refused.
bool ParseWholeNumber(std::string_view s, int& out);

// A width or height: a whole number from 1 to the largest side a picture
// may have. False, with the message in `error`, otherwise.
bool ParseSize(const char* name, std::string_view s, int& out, std::string& error);

// Splits a line into words the way a shell would, without expanding
// anything: blanks separate words; single quotes keep everything up to the
// next single quote; double quotes keep everything but a backslash that
// escapes ", \, $ or `; a backslash outside quotes keeps the next character;
// an unquoted # that starts a word begins a comment. False, with `error`
// set, for an unterminated quote or a backslash ending the line.
bool SplitWords(std::string_view line, std::vector<std::string>& words, std::string& error);

// The crop of `args`, which are "[--lossless[=exact]] INPUT X Y WIDTH
// HEIGHT OUTPUT" with numbers by the command line's rules; `lossless` is
// the mode when no flag is given. False, with `error` set, otherwise.
bool ParseJobWords(const std::vector<std::string>& args, Lossless lossless, Job& job, std::string& error);

// One line of a job file, numbered `number` from 1.
ParsedLine ParseJobLine(std::string_view line, int number, Lossless lossless);

// Every line of a job file's text that is not blank, to `take` in order;
// lines end in \n, \r\n, or the end. Nothing is kept: a job file of
// millions of blank or bad lines costs no memory here.
void ForEachJobLine(std::string_view text, Lossless lossless, const std::function<void(ParsedLine&)>& take);

// The lines of ForEachJobLine() kept.
std::vector<ParsedLine> ParseJobText(std::string_view text, Lossless lossless);

// What became of a job. For a lossless crop, the rectangle really written.
struct JobOutcome {
  bool ok = false;
  std::string error;  // the reason, when not ok
  bool wroteRect = false;
  int x = 0, y = 0, w = 0, h = 0;
};

// Writes `img` to `output`: PNG by the name, JPEG otherwise.
JobOutcome SaveCrop(const vimg::Image& img, const std::string& output);

// The crop of `job` alone: a JPEG decodes only the rows and columns the
// rectangle needs, anything else is loaded whole.
JobOutcome RunJob(const Job& job);

// The crop of `job` out of its input already decoded as `source`.
JobOutcome RunJobOn(const Job& job, const vimg::Image& source);

// The crop of `job` with the JPEG's coefficients copied as they are.
JobOutcome RunLosslessJob(const Job& job);

// The picture of `input`, or null with the reason in `error` (the message
// the command prints).
vimg::Image LoadSource(const std::string& input, std::string& error);

}  // namespace vcrop
