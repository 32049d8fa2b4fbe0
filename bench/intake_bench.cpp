// Intake of every file in a folder through the core function alone (no
// window, no page), on the shared worker pool, into a derived cache in a
// temporary folder. Prints photos per second.
// Usage: intake_bench <folder of photos> <cache folder>
#include <dirent.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "host/core/executor.h"
#include "host/core/ingest/ingest.h"
#include "host/core/pixels/pixels.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <folder of photos> <cache folder>\n", argv[0]);
    return 2;
  }
  const std::string folder = argv[1];
  std::vector<std::string> files;
  if (DIR* d = ::opendir(folder.c_str())) {
    while (dirent* e = ::readdir(d))
      if (e->d_name[0] != '.') files.push_back(folder + "/" + e->d_name);
    ::closedir(d);
  }
  pixels::DerivedCache cache(argv[2], 4ull << 30, 0);
  std::mutex mu;
  std::condition_variable cv;
  std::size_t finished = 0, failed = 0;
  const auto start = std::chrono::steady_clock::now();
  for (const auto& f : files) {
    core::executor().run([&, f] {
      auto r = pixels::intake(ingest::Source{f}, cache);
      std::lock_guard lock(mu);
      if (!r) ++failed;
      ++finished;
      cv.notify_all();
    });
  }
  std::unique_lock lock(mu);
  cv.wait(lock, [&] { return finished == files.size(); });
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("intake (core, %u workers): %zu photos in %.2f s = %.1f photos/s (%zu failed)\n",
              ingest::worker_count(), files.size(), seconds, files.size() / seconds, failed);
  return failed ? 1 : 0;
}
