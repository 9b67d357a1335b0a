// The command line is read before the toolkit sees it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/command_line.h"

namespace {

using Action = vad::CommandLine::Action;

// Builds an argv whose first entry is the program name, as a real one has, so ParseCommandLine
// sees the test's arguments after it; the pointers borrow from `args`, which stays alive through
// the call.
vad::CommandLine Parse(std::vector<std::string> args) {
  std::vector<const char*> argv{"vadrelle"};
  for (const std::string& a : args) argv.push_back(a.c_str());
  return vad::ParseCommandLine(static_cast<int>(argv.size()), argv.data());
}

// Each row gives the arguments after the program name and what the parse must give: the action,
// the files in their order, and the option reported as bad (empty when none). In "a toolkit option
// is not ours", "-style" is refused, yet "fusion" is still kept as a file.
TEST(CommandLine, Table) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    Action action;
    std::vector<std::string> files;
    std::string badOption;
  } const cases[] = {
      {"no argument", {}, Action::Run, {}, ""},
      {"one file", {"photo.jpg"}, Action::Run, {"photo.jpg"}, ""},
      {"several files, order kept", {"b.png", "a.jpg", "c d.tif"}, Action::Run, {"b.png", "a.jpg", "c d.tif"}, ""},
      {"--help", {"--help"}, Action::Help, {}, ""},
      {"-h", {"-h"}, Action::Help, {}, ""},
      {"--version", {"--version"}, Action::Version, {}, ""},
      {"unknown long option", {"--frobnicate"}, Action::BadOption, {}, "--frobnicate"},
      {"a toolkit option is not ours", {"-style", "fusion"}, Action::BadOption, {"fusion"}, "-style"},
      {"the first informational option wins", {"--version", "--help"}, Action::Version, {}, ""},
      {"an unknown option after --help", {"--help", "--bogus"}, Action::Help, {}, ""},
      {"-- ends the options", {"--", "-style", "--help"}, Action::Run, {"-style", "--help"}, ""},
      {"files on both sides of --", {"a.jpg", "--", "--"}, Action::Run, {"a.jpg", "--"}, ""},
      {"a lone dash is a file", {"-"}, Action::Run, {"-"}, ""},
      {"an empty argument is kept", {""}, Action::Run, {""}, ""},
  };
  // Every check carries the row's name, so a failure points to one of the fourteen rows.
  for (const Case& c : cases) {
    const vad::CommandLine cl = Parse(c.args);
    EXPECT_EQ(cl.action, c.action) << c.name;
    EXPECT_EQ(cl.files, c.files) << c.name;
    EXPECT_EQ(cl.badOption, c.badOption) << c.name;
  }
}

// The usage text only has to contain each string somewhere. The version text must be exactly
// "vadrelle ", then EXPECTED_VERSION, then one newline.
TEST(CommandLine, UsageNamesEveryOptionAndVersionNamesTheRelease) {
  const std::string usage = vad::UsageText();
  for (const char* option : {"usage: vadrelle [FILE...]", "--help", "--version", "--"})
    EXPECT_NE(usage.find(option), std::string::npos) << option;
  EXPECT_EQ(vad::VersionText(), std::string("vadrelle ") + EXPECTED_VERSION + "\n");
}

// The names are joined with "\n" between them and none after the last. No names give an empty
// text.
TEST(CommandLine, SeveralFilesMakeOneDropOfLines) {
  EXPECT_EQ(vad::JoinDroppedFiles({}), "");
  EXPECT_EQ(vad::JoinDroppedFiles({"/a/b.jpg"}), "/a/b.jpg");
  EXPECT_EQ(vad::JoinDroppedFiles({"/a/b.jpg", "c.png"}), "/a/b.jpg\nc.png");
}

}  // namespace
