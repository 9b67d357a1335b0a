// Reading job files, cutting them into pieces for the workers, and the
// progress line: pure functions, tested without running a crop.
#include "cli/job.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/jobs.h"
#include "cli/progress.h"

namespace {

using vcrop::Lossless;
using vcrop::ParsedLine;

// Backslash inside double quotes escapes only `"`, `\` and `$`, so `\n` stays two characters. In
// single quotes a backslash is literal. Quoted and bare pieces that touch join into one word.
// Empty quotes give empty words. `#` starts a comment only at the start of a word.
TEST(JobWords, SplitLikeAShell) {
  struct Case {
    const char* line;
    std::vector<std::string> words;
  } cases[] = {
      {"a.jpg 1 2 3 4 b.png", {"a.jpg", "1", "2", "3", "4", "b.png"}},
      {"  \ta.jpg\t\t1   2 ", {"a.jpg", "1", "2"}},
      {"\"my photo.jpg\" 0 0", {"my photo.jpg", "0", "0"}},
      {"'my photo.jpg' x", {"my photo.jpg", "x"}},
      {"my\\ photo.jpg x", {"my photo.jpg", "x"}},
      {"'it\"s' \"it's\"", {"it\"s", "it's"}},
      {"\"a\\\"b\\\\c\\$d\\n\"", {"a\"b\\c$d\\n"}},
      {"'a\\b'", {"a\\b"}},
      {"pre'mid dle'post", {"premid dlepost"}},
      {"\"\" ''", {"", ""}},
      {"a#b c", {"a#b", "c"}},
      {"a #b c", {"a"}},
      {"'#a' \\#b", {"#a", "#b"}},
      {"# a whole comment", {}},
      {"   ", {}},
      {"", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    // Starts with a stale word, so the test shows that SplitWords replaces the contents instead of
    // appending.
    std::vector<std::string> words{"left over"};
    std::string error;
    ASSERT_TRUE(vcrop::SplitWords(c.line, words, error)) << error;
    EXPECT_EQ(words, c.words);
  }
}

// In the third case the last quote is escaped, so the double quote is still open. A trailing
// backslash has nothing to escape.
TEST(JobWords, UnclosedQuotesAreRefused) {
  struct Case {
    const char* line;
    const char* mentions;
  } cases[] = {
      {"'a.jpg 1 2", "single quote"},
      {"\"a.jpg 1 2", "double quote"},
      {"\"a.jpg\\\"", "double quote"},
      {"a.jpg 1 2\\", "backslash"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    std::vector<std::string> words;
    std::string error;
    EXPECT_FALSE(vcrop::SplitWords(c.line, words, error));
    EXPECT_NE(error.find(c.mentions), std::string::npos) << error;
  }
}

// Covers a blank line and comment lines that produce no job but still count toward line numbers, a
// CRLF ending, a trailing comment, both --lossless forms, HEIGHT at its 32767 limit, and X and Y
// at the ends of the int range.
TEST(JobFile, LinesBecomeJobsNumberedFromOne) {
  const std::string text =
      "# crops of the holiday\n"
      "\n"
      "a.jpg 10 -20 30 40 'out/a one.png'\r\n"
      "   # indented comment\n"
      "--lossless b.jpg 0 0 16 16 b.jpg # moved corner\n"
      "--lossless=exact \"c d.jpg\" 8 8 1 32767 c.jpg\n"
      "e.tif -2147483648 2147483647 1 1 e.jpg";
  // INT_MIN is written as -2147483647 - 1 because the literal 2147483648 does not fit in int, so
  // `-2147483648` would not have type int.
  struct Want {
    int line;
    const char* input;
    int x, y, w, h;
    const char* output;
    Lossless lossless;
  } want[] = {
      {3, "a.jpg", 10, -20, 30, 40, "out/a one.png", Lossless::Off},
      {5, "b.jpg", 0, 0, 16, 16, "b.jpg", Lossless::MoveToBlock},
      {6, "c d.jpg", 8, 8, 1, 32767, "c.jpg", Lossless::Exact},
      {7, "e.tif", -2147483647 - 1, 2147483647, 1, 1, "e.jpg", Lossless::Off},
  };
  const std::vector<ParsedLine> lines = vcrop::ParseJobText(text, Lossless::Off);
  std::vector<vcrop::Job> jobs;
  for (const ParsedLine& l : lines) {
    EXPECT_EQ(l.kind, ParsedLine::Crop) << "line " << l.job.line << ": " << l.error;
    jobs.push_back(l.job);
  }
  // Comment and blank lines give no entry, so four jobs come from seven lines.
  ASSERT_EQ(jobs.size(), std::size(want));
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    SCOPED_TRACE(want[i].line);
    EXPECT_EQ(jobs[i].line, want[i].line);
    EXPECT_EQ(jobs[i].input, want[i].input);
    EXPECT_EQ(jobs[i].x, want[i].x);
    EXPECT_EQ(jobs[i].y, want[i].y);
    EXPECT_EQ(jobs[i].w, want[i].w);
    EXPECT_EQ(jobs[i].h, want[i].h);
    EXPECT_EQ(jobs[i].output, want[i].output);
    EXPECT_EQ(jobs[i].lossless, want[i].lossless);
  }
}

// A mode given once for the whole file applies to every line that names
// none; a line's own flag wins.
TEST(JobFile, LosslessForAllUnlessTheLineSays) {
  // A bare --lossless means MoveToBlock. In every case the second and third lines keep their own
  // mode, whatever the file-wide one is.
  const std::string text =
      "a.jpg 0 0 8 8 a1.jpg\n--lossless=exact a.jpg 0 0 8 8 a2.jpg\n--lossless a.jpg 1 1 8 8 a3.jpg\n";
  struct Case {
    Lossless forAll;
    Lossless want[3];
  } cases[] = {
      {Lossless::Off, {Lossless::Off, Lossless::Exact, Lossless::MoveToBlock}},
      {Lossless::MoveToBlock, {Lossless::MoveToBlock, Lossless::Exact, Lossless::MoveToBlock}},
      {Lossless::Exact, {Lossless::Exact, Lossless::Exact, Lossless::MoveToBlock}},
  };
  for (const auto& c : cases) {
    // The mode is traced as its number.
    SCOPED_TRACE(static_cast<int>(c.forAll));
    const std::vector<ParsedLine> lines = vcrop::ParseJobText(text, c.forAll);
    ASSERT_EQ(lines.size(), 3u);
    for (int i = 0; i < 3; ++i) {
      ASSERT_EQ(lines[i].kind, ParsedLine::Crop) << lines[i].error;
      EXPECT_EQ(lines[i].job.lossless, c.want[i]) << "line " << i + 1;
    }
  }
}

// A bad line says which field is wrong, in the words of the command line's
// own messages, and keeps its number.
TEST(JobFile, BadLinesSayWhy) {
  // A leading `+`, a value that overflows int and hex are all refused. The word count leaves out a
  // leading option ("--lossless a.jpg" is 1 word), while an option after the input counts as a
  // plain word.
  struct Case {
    const char* line;
    const char* error;
  } cases[] = {
      {"a.jpg 12px 0 10 10 b.png", "X is not a whole number: '12px'"},
      {"a.jpg 0 '' 10 10 b.png", "Y is not a whole number: ''"},
      {"a.jpg +4 0 10 10 b.png", "X is not a whole number: '+4'"},
      {"a.jpg 99999999999 0 10 10 b.png", "X is not a whole number: '99999999999'"},
      {"a.jpg 0 0 0 10 b.png", "WIDTH must be a whole number from 1 to 32767: '0'"},
      {"a.jpg 0 0 10 32768 b.png", "HEIGHT must be a whole number from 1 to 32767: '32768'"},
      {"a.jpg 0 0 10 0x10 b.png", "HEIGHT must be a whole number from 1 to 32767: '0x10'"},
      {"a.jpg 0 0 10 10", "expected INPUT X Y WIDTH HEIGHT OUTPUT, found 5 words"},
      {"a.jpg 0 0 10 10 b.png c.png", "expected INPUT X Y WIDTH HEIGHT OUTPUT, found 7 words"},
      {"--lossless a.jpg", "expected INPUT X Y WIDTH HEIGHT OUTPUT, found 1 word"},
      {"--resize 10 10 a.jpg b.png", "unknown option '--resize'"},
      {"--lossless=fast a.jpg 0 0 8 8 b.jpg", "unknown option '--lossless=fast'"},
      {"a.jpg 0 0 10 10 b.jpg --lossless", "expected INPUT X Y WIDTH HEIGHT OUTPUT, found 7 words"},
      {"'a.jpg 0 0 10 10 b.png", "a single quote is not closed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    const std::string text = std::string("ok.jpg 0 0 1 1 ok.png\n# two\n") + c.line + "\nok.jpg 0 0 1 1 ok.png\n";
    const std::vector<ParsedLine> lines = vcrop::ParseJobText(text, Lossless::Off);
    // The comment line gives no entry, which leaves three.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].kind, ParsedLine::Crop);
    EXPECT_EQ(lines[1].kind, ParsedLine::Bad);
    EXPECT_EQ(lines[1].job.line, 3);
    EXPECT_EQ(lines[1].error, c.error);
    EXPECT_EQ(lines[2].kind, ParsedLine::Crop);
    EXPECT_EQ(lines[2].job.line, 4);
  }
}

// Consecutive jobs on one source stay with one worker, so it is decoded
// once, unless the run is longer than an even share of the jobs.
TEST(JobPieces, RunsOfOneSourceStayTogether) {
  // With 2 workers, 8 jobs give a share of 4; the run of six b's is longer than that, so it splits
  // into 3 and 3. With one worker, "aabaa" still gives three pieces, because a returning source
  // starts a new run. More workers than jobs gives one piece per job and no empty pieces.
  struct Case {
    const char* name;
    const char* inputs;  // one letter a job
    int workers;
    std::vector<std::pair<std::size_t, std::size_t>> pieces;
  } cases[] = {
      {"one source a run", "aaabbbbcc", 2, {{0, 3}, {3, 7}, {7, 9}}},
      {"a source that comes back starts a new run", "aabaa", 1, {{0, 2}, {2, 3}, {3, 5}}},
      {"one source, two workers", "aaaaaaaaaa", 2, {{0, 5}, {5, 10}}},
      {"one source, three workers, uneven", "aaaaaaa", 3, {{0, 2}, {2, 4}, {4, 7}}},
      {"a long run among short ones", "abbbbbbc", 2, {{0, 1}, {1, 4}, {4, 7}, {7, 8}}},
      {"more workers than jobs", "ab", 8, {{0, 1}, {1, 2}}},
      {"one worker never splits", "aaaaaa", 1, {{0, 6}}},
      {"nothing to do", "", 4, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<vcrop::Job> jobs;
    // One job per letter; only the input is set, and the other fields keep their defaults.
    for (const char* p = c.inputs; *p; ++p) {
      vcrop::Job job;
      job.input = std::string(1, *p);
      jobs.push_back(job);
    }
    std::vector<std::pair<std::size_t, std::size_t>> got;
    for (const vcrop::Piece& piece : vcrop::CutIntoPieces(jobs, c.workers)) got.emplace_back(piece.begin, piece.end);
    EXPECT_EQ(got, c.pieces);
  }
}

// Rate is done/seconds and time left is (total-done)/rate in whole seconds: 12 in 4 s gives 3.0 a
// second, and 188/3 = 62.7 s shows as 1:03. Failed jobs count as done (3 done, 3 failed, 1.5 a
// second). Past an hour, hours are shown: 7200 s is 2:00:00. With nothing done there is no rate,
// and the failed count is left out when it is zero.
TEST(JobProgress, LineSaysDoneRateAndTimeLeft) {
  struct Case {
    int done, total, failed;
    double seconds;
    const char* line;
  } cases[] = {
      {0, 200, 0, 0.0, "0/200 done"},
      {0, 200, 0, 3.0, "0/200 done"},
      {12, 200, 0, 4.0, "12/200 done, 3.0 a second, 1:03 left"},
      {12, 200, 1, 4.0, "12/200 done, 1 failed, 3.0 a second, 1:03 left"},
      {1, 7201, 0, 1.0, "1/7201 done, 1.0 a second, 2:00:00 left"},
      {3, 10, 3, 2.0, "3/10 done, 3 failed, 1.5 a second, 0:05 left"},
      {200, 200, 0, 80.0, "200/200 done, 2.5 a second, 0:00 left"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(vcrop::ProgressLine(c.done, c.total, c.failed, c.seconds), c.line);
  }
}

// The rectangle is appended only when wroteRect is set. It is the outcome's (0 0 23 15), not the
// job's (3 5 20 10). The input is printed unquoted, even with a space in it.
TEST(JobProgress, DoneLineNamesLineInputAndOutput) {
  vcrop::Job job{.line = 12, .input = "my photo.jpg", .x = 3, .y = 5, .w = 20, .h = 10, .output = "out/a.jpg"};
  vcrop::JobOutcome outcome;
  outcome.ok = true;
  EXPECT_EQ(vcrop::DoneLine(job, outcome), "ok 12 my photo.jpg -> out/a.jpg");
  outcome.wroteRect = true;
  outcome.x = 0;
  outcome.y = 0;
  outcome.w = 23;
  outcome.h = 15;
  EXPECT_EQ(vcrop::DoneLine(job, outcome), "ok 12 my photo.jpg -> out/a.jpg 0 0 23 15");
}

}  // namespace
