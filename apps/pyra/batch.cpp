/*
 * Works through a list of files on several threads and reports on standard error. The workers
 * share one counter, from which each takes its next input, and one lock, under which an outcome is
 * printed and added to the totals. The run itself happens outside that lock, so files proceed in
 * parallel while their reports come out whole, in the order they finish. The bar is cleared before
 * a report and redrawn after it.
 */
#include "batch.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <thread>

namespace pyra_cli {

namespace {

using Clock = std::chrono::steady_clock;

// A one-line bar redrawn in place: count, files per second, time left.
class Progress_Bar {
 public:
  Progress_Bar(size_t total, bool shown) : total_(total), shown_(shown) {}

  // The bar ends without a line break, so text printed without this call first would continue on
  // its line.
  void Clear() {
    if (shown_ && drawn_) std::fputs("\r\033[K", stderr);
    drawn_ = false;
  }

  void Draw(size_t done) {
    if (!shown_) return;
    constexpr int WIDTH = 30;
    double seconds =
        std::chrono::duration<double>(Clock::now() - start_).count();
    double per_second = seconds > 0 ? done / seconds : 0;
    // Multiplied before dividing, as whole-number division would otherwise give 0 until the end: 6
    // of 20 files fill 30 * 6 / 20 = 9 places.
    int filled = static_cast<int>(WIDTH * done / std::max<size_t>(total_, 1));
    std::string bar(filled, '#');
    bar.resize(WIDTH, '.');
    char left[32] = "";
    // Takes the average speed so far for the rest: 6 of 20 files in 4 seconds is 1.5 files/s, and
    // 14 / 1.5 rounds to 9 seconds, shown as 0:09.
    if (per_second > 0 && done < total_) {
      long remaining = std::lround((total_ - done) / per_second);
      std::snprintf(left, sizeof left, ", %ld:%02ld left", remaining / 60,
                    remaining % 60);
    }
    std::fprintf(stderr, "\r\033[K[%s] %zu/%zu files, %.1f files/s%s",
                 bar.c_str(), done, total_, per_second, left);
    std::fflush(stderr);
    drawn_ = true;
  }

 private:
  size_t total_;
  bool shown_;
  bool drawn_ = false;
  Clock::time_point start_ = Clock::now();
};

// "2 grey, 1 colour": the codecs a batch's files went to, in the order
// first met; "" when the runs name none (decoding).
std::string Codec_Counts(
    const std::vector<std::pair<std::string, size_t>>& counts) {
  std::string text;
  for (const auto& [codec, count] : counts)
    text += (text.empty() ? "" : ", ") + std::to_string(count) + " " + codec;
  return text;
}

void Count_Codec(std::vector<std::pair<std::string, size_t>>& counts,
                 const std::string& codec) {
  if (codec.empty()) return;
  for (auto& [known, count] : counts)
    if (known == codec) {
      ++count;
      return;
    }
  counts.emplace_back(codec, 1);
}

}  // namespace

void Report(const std::string& command, const Outcome& outcome,
            const Verbosity& verbosity) {
  // A failure prints its error alone, even under -q; its notes are dropped.
  if (outcome.status != EXIT_OK) {
    Print_Message(command, outcome.error);
    return;
  }
  if (verbosity.quiet) return;
  for (const std::string& note : outcome.notes) Print_Message(command, note);
  if (!outcome.summary.empty()) Print_Message(command, outcome.summary);
  if (verbosity.verbose)
    for (const std::string& detail : outcome.details)
      Print_Message(command, detail);
  if (verbosity.verbose && !outcome.times.empty())
    Print_Message(command, "  " + outcome.times);
}

int Run_Batch(const std::string& command, const char* done_verb,
              const std::vector<std::string>& inputs, unsigned jobs,
              const std::function<Outcome(const std::string&)>& run,
              const Verbosity& verbosity) {
  std::mutex report_lock;
  std::atomic<size_t> next{0};
  size_t done = 0, failed = 0;
  std::vector<std::pair<std::string, size_t>> codecs;
  int worst = EXIT_OK;
  Progress_Bar bar(inputs.size(),
                   !verbosity.quiet && isatty(STDERR_FILENO) == 1);
  bar.Draw(0);
  auto worker = [&] {
    // The atomic increment gives no index to two workers; an index past the end stops the loop.
    for (size_t i; (i = next++) < inputs.size();) {
      Outcome outcome = run(inputs[i]);
      std::lock_guard<std::mutex> hold(report_lock);
      bar.Clear();
      Report(command, outcome, verbosity);
      ++done;
      if (outcome.status != EXIT_OK) ++failed;
      Count_Codec(codecs, outcome.codec);
      worst = std::max(worst, outcome.status);
      bar.Draw(done);
    }
  };
  // The calling thread works too: 8 jobs on 3 files give 3 threads, 2 of them started here. Zero
  // jobs still give one.
  unsigned threads = std::max(1u, std::min<unsigned>(jobs, inputs.size()));
  std::vector<std::thread> pool;
  for (unsigned t = 1; t < threads; ++t) pool.emplace_back(worker);
  worker();
  for (std::thread& thread : pool) thread.join();
  bar.Clear();
  // With every worker joined, the totals can be read without the lock.
  const std::string by_codec = Codec_Counts(codecs);
  if (!verbosity.quiet || failed > 0)
    std::fprintf(
        stderr, "pyra %s: %zu of %zu files %s%s%s\n", command.c_str(),
        done - failed, inputs.size(), done_verb,
        by_codec.empty() ? "" : (" (" + by_codec + ")").c_str(),
        failed ? ("; " + std::to_string(failed) + " failed").c_str() : "");
  return worst;
}

}  // namespace pyra_cli
