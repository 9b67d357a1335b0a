/*
 * Formats the progress and per-job lines, and serializes all reporting from worker threads through
 * Reporter's single mutex. On a terminal one progress line on err is redrawn in place with a
 * carriage return and an erase-to-end-of-line escape; it is cleared before a failure message and
 * drawn again after it. Otherwise each finished job gets an "ok" line on out. Nothing is drawn
 * before start, so bad lines reported earlier print only their message, and finish ends the
 * progress line with a newline.
 */
#include "cli/progress.h"

#include <cmath>

namespace vcrop {

namespace {

// The count is rounded to whole seconds, and hours appear only from one hour up: 125 gives "2:05",
// 3725 gives "1:02:05".
std::string Duration(double seconds) {
  const long s = std::lround(seconds);
  char text[48];
  if (s >= 3600) {
    std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
  } else {
    std::snprintf(text, sizeof text, "%ld:%02ld", s / 60, s % 60);
  }
  return text;
}

}  // namespace

std::string ProgressLine(int done, int total, int failed, double seconds) {
  std::string line = std::to_string(done) + "/" + std::to_string(total) + " done";
  if (failed > 0) line += ", " + std::to_string(failed) + " failed";
  // The rate needs both a finished job and elapsed time, which also keeps the division below from
  // dividing by zero.
  if (done > 0 && seconds > 0) {
    const double rate = done / seconds;
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", rate);
    // With 12 of 200 done in 3.5 s the rate is 3.43, shown as "3.4", and 188 / 3.43 = 54.8 s
    // remain, shown as "0:55".
    line += std::string(", ") + text + " a second, " + Duration((total - done) / rate) + " left";
  }
  return line;
}

std::string DoneLine(const Job& job, const JobOutcome& outcome) {
  std::string line = "ok " + std::to_string(job.line) + " " + job.input + " -> " + job.output;
  if (outcome.wroteRect) {
    line += " " + std::to_string(outcome.x) + " " + std::to_string(outcome.y) + " " + std::to_string(outcome.w) + " " +
            std::to_string(outcome.h);
  }
  return line;
}

Reporter::Reporter(bool terminal, std::FILE* out, std::FILE* err) : terminal_(terminal), out_(out), err_(err) {}

void Reporter::start(int total) {
  std::lock_guard lock(mutex_);
  total_ = total;
  started_ = true;
  start_ = std::chrono::steady_clock::now();
  drawLocked(true);
}

// A bad line counts as failed but not as done, so it stays out of the rate and the time left.
void Reporter::bad(int line, const std::string& why) {
  std::lock_guard lock(mutex_);
  ++failed_;
  clearLocked();
  std::fprintf(err_, "line %d: %s\n", line, why.c_str());
  std::fflush(err_);
  drawLocked(false);
}

void Reporter::done(const Job& job, const JobOutcome& outcome) {
  std::lock_guard lock(mutex_);
  ++done_;
  if (!outcome.ok) {
    ++failed_;
    clearLocked();
    std::fprintf(err_, "line %d: %s\n", job.line, outcome.error.c_str());
    std::fflush(err_);
  } else if (!terminal_) {
    std::fprintf(out_, "%s\n", DoneLine(job, outcome).c_str());
    std::fflush(out_);
  }
  // A failure forces a redraw so the progress line returns right under the message, without
  // waiting out the 200 ms limit.
  drawLocked(!outcome.ok);
}

void Reporter::finish() {
  std::lock_guard lock(mutex_);
  if (!terminal_) return;
  drawLocked(true);
  if (drawn_) std::fputc('\n', err_);
  std::fflush(err_);
  drawn_ = false;
}

int Reporter::failed() const {
  std::lock_guard lock(mutex_);
  return failed_;
}

// A terminal takes a few redraws a second; more only slows the jobs.
void Reporter::drawLocked(bool force) {
  if (!terminal_ || !started_) return;
  const auto now = std::chrono::steady_clock::now();
  // Redraws within 200 ms of the last are skipped unless forced or nothing is on screen.
  if (!force && drawn_ && now - lastDraw_ < std::chrono::milliseconds(200)) return;
  lastDraw_ = now;
  const double seconds = std::chrono::duration<double>(now - start_).count();
  // \033[K erases whatever a longer earlier line left to the right.
  std::fprintf(err_, "\r%s\033[K", ProgressLine(done_, total_, failed_, seconds).c_str());
  std::fflush(err_);
  drawn_ = true;
}

void Reporter::clearLocked() {
  if (!terminal_ || !drawn_) return;
  std::fputs("\r\033[K", err_);
  drawn_ = false;
}

}  // namespace vcrop
