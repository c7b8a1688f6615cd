#include "fileutil/copy_dir.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "platform/path.h"

namespace dornis {

namespace {

// Restores the directory that was current when it was made.
class CurrentDirKeeper {
 public:
  explicit CurrentDirKeeper(Env* env)
      : env_(env), saved_(env->GetCurrentDir()) {}
  // Raises when the saved directory is gone.
  void Restore() { env_->SetCurrentDir(saved_); }

 private:
  Env* env_;
  std::string saved_;
};

// Copies single files on worker threads while the caller walks the tree.
// Copying a file is mostly the kernel moving its data, so a tree of many
// files copies faster on every core than on one. Results of single copies
// are not reported, so their order does not matter; the queue is bounded so
// memory stays flat whatever the tree.
class FileCopier {
 public:
  FileCopier(Env* env, const CopyProgress& progress)
      : env_(env), progress_(progress) {
    unsigned cores = std::thread::hardware_concurrency();
    unsigned workers = std::clamp(cores, 1u, 4u);
    for (unsigned i = 0; i < workers; ++i) {
      workers_.emplace_back([this] { Work(); });
    }
  }
  FileCopier(const FileCopier&) = delete;
  FileCopier& operator=(const FileCopier&) = delete;
  ~FileCopier() { Finish(); }

  void Add(std::string from, std::string to, bool fail_if_exists) {
    std::unique_lock<std::mutex> lock(mu_);
    WaitReporting(lock, room_, [this] { return jobs_.size() < kMaxQueued; });
    jobs_.push_back({std::move(from), std::move(to), fail_if_exists});
    ++pending_;
    work_.notify_one();
  }

  // Calls the progress callback when its interval has passed since the last
  // call. Caller's thread only.
  void Tick() {
    if (!progress_) return;
    Clock::time_point now = Clock::now();
    if (now - last_tick_ < kInterval) return;
    last_tick_ = now;
    progress_();
  }

  // Waits until every file added has been copied (or has failed).
  void Finish() {
    {
      std::unique_lock<std::mutex> lock(mu_);
      if (finished_) return;
      WaitReporting(lock, idle_, [this] { return pending_ == 0; });
      finished_ = true;
    }
    work_.notify_all();
    for (std::thread& t : workers_) t.join();
  }

 private:
  struct Job {
    std::string from, to;
    bool fail_if_exists;
  };
  using Clock = std::chrono::steady_clock;
  static constexpr size_t kMaxQueued = 4096;
  static constexpr std::chrono::milliseconds kInterval{kProgressIntervalMs};

  // Waits on `cv` for `done`, waking up to report progress meanwhile.
  template <typename Pred>
  void WaitReporting(std::unique_lock<std::mutex>& lock,
                     std::condition_variable& cv, Pred done) {
    if (!progress_) {
      cv.wait(lock, done);
      return;
    }
    while (!cv.wait_for(lock, kInterval, done)) {
      lock.unlock();
      Tick();
      lock.lock();
    }
  }

  void Work() {
    while (true) {
      Job job;
      {
        std::unique_lock<std::mutex> lock(mu_);
        work_.wait(lock, [this] { return finished_ || !jobs_.empty(); });
        if (jobs_.empty()) return;  // finished and drained
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      room_.notify_one();
      try {
        env_->CopyFile(job.from, job.to, job.fail_if_exists);
      } catch (...) {
        // A single file that cannot be copied is skipped, as it would be
        // on the caller's thread.
      }
      std::lock_guard<std::mutex> lock(mu_);
      if (--pending_ == 0) idle_.notify_all();
    }
  }

  Env* env_;
  const CopyProgress& progress_;
  Clock::time_point last_tick_ = Clock::now();
  std::mutex mu_;
  std::condition_variable work_, room_, idle_;
  size_t pending_ = 0;
  std::deque<Job> jobs_;
  bool finished_ = false;
  std::vector<std::thread> workers_;
};

class TreeCopy {
 public:
  TreeCopy(Env* env, const CopyProgress& progress)
      : env_(env), files_(env, progress) {}

  // Copies `source` into `dest`; see CopyDir. `dest_made`: the caller has
  // just made `dest`.
  bool Copy(const std::string& source, const std::string& dest,
            bool fail_if_exists, bool top, bool dest_made) {
    // Entering the source tells whether it may be read at all, with the
    // system's own reason when not; the copy itself works with full paths.
    CurrentDirKeeper keeper(env_);
    env_->SetCurrentDir(source);

    if (top && IsSameOrInside(dest, source, env_)) {
      keeper.Restore();
      return false;
    }

    std::vector<DirEntry> entries;
    if (!env_->ListDir(source, &entries)) {
      keeper.Restore();
      return false;
    }
    if (dest_made || (!env_->DirExists(dest) && env_->CreateDirs(dest))) {
      made_.emplace_back(source, dest);
    }

    try {
      for (const DirEntry& entry : entries) {
        files_.Tick();
        std::string from = JoinPath(source, entry.name);
        std::string to = JoinPath(dest, entry.name);
        if (entry.kind == FileKind::kDirectory) {
          const bool sub_made = !env_->DirExists(to) && env_->CreateDirs(to);
          Copy(WithTrailingSeparator(from), WithTrailingSeparator(to),
               /*fail_if_exists=*/false, /*top=*/false, sub_made);
        } else {
          files_.Add(std::move(from), std::move(to), fail_if_exists);
        }
      }
    } catch (...) {
      // An entered subdirectory failed; the error ends every level, but the
      // current directory still goes back to where it was.
      try {
        keeper.Restore();
      } catch (...) {
      }
      throw;
    }
    keeper.Restore();
    return true;
  }

  // Waits for the file copies, then gives each directory the copy made its
  // source's owner and mode: only now, so that a read-only source directory
  // does not keep its entries out, and so that a server running as its own
  // user can work in a copied database.
  void Finish() {
    files_.Finish();
    for (const auto& [source, dest] : made_) env_->CopyDirAttributes(source, dest);
  }

 private:
  Env* env_;
  FileCopier files_;
  std::vector<std::pair<std::string, std::string>> made_;
};

}  // namespace

bool CopyDir(const std::string& source, const std::string& dest,
             bool fail_if_exists, Env* env, const CopyProgress& progress) {
  TreeCopy copy(env, progress);
  bool listed = copy.Copy(source, dest, fail_if_exists, /*top=*/true,
                          /*dest_made=*/false);
  copy.Finish();
  return listed;
}

bool IsSameOrInside(const std::string& path, const std::string& dir,
                    Env* env) {
  std::string real_path, real_dir;
  if (!env->RealPath(path, &real_path) || !env->RealPath(dir, &real_dir)) {
    return false;
  }
  return PathIsSameOrInside(real_path, real_dir);
}

}  // namespace dornis
