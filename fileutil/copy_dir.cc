#include "fileutil/copy_dir.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <future>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "platform/path.h"
#include "platform/reason.h"

namespace dornis {

namespace {

// What could not be copied: the first failure in full, and a count. Filled
// from the worker threads and the walk alike.
class Failures {
 public:
  void Add(std::string what) {
    std::lock_guard<std::mutex> lock(mu_);
    if (count_++ == 0) first_ = std::move(what);
  }
  bool empty() const {
    std::lock_guard<std::mutex> lock(mu_);
    return count_ == 0;
  }
  // "<first>", or "<first> (and N more)".
  std::string Text() const {
    std::lock_guard<std::mutex> lock(mu_);
    if (count_ <= 1) return first_;
    return Compose(kReasonMoreFailures, {first_, std::to_string(count_ - 1)});
  }

 private:
  mutable std::mutex mu_;
  size_t count_ = 0;
  std::string first_;
};

// Copies single files on worker threads while the caller walks the tree.
// Copying a file is mostly the kernel moving its data, so a tree of many
// files copies faster on every core than on one. Results of single copies
// are counted, not ordered, so their order does not matter; the queue is
// bounded so memory stays flat whatever the tree.
class FileCopier {
 public:
  FileCopier(Env* env, const CopyProgress& progress, Failures* failures)
      : env_(env), progress_(progress), failures_(failures) {
    // Two per core: a copy often waits in the kernel (for the journal, for
    // writeback), and another can use the core meanwhile.
    unsigned cores = std::thread::hardware_concurrency();
    unsigned workers = std::clamp(2 * cores, 2u, 8u);
    for (unsigned i = 0; i < workers; ++i) {
      try {
        workers_.emplace_back([this] { Work(); });
      } catch (const std::system_error&) {
        // No thread to be had (a process limit, say): the copy goes on
        // with those started, or on the caller's thread.
        break;
      }
    }
  }
  FileCopier(const FileCopier&) = delete;
  FileCopier& operator=(const FileCopier&) = delete;
  ~FileCopier() { Finish(); }

  void Add(std::string from, std::string to, bool fail_if_exists) {
    if (workers_.empty()) {
      CopyOne({std::move(from), std::move(to), fail_if_exists});
      return;
    }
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
      CopyOne(job);
      std::lock_guard<std::mutex> lock(mu_);
      if (--pending_ == 0) idle_.notify_all();
    }
  }

  void CopyOne(const Job& job) {
    std::string reason;
    CopyResult result = CopyResult::kFailed;
    try {
      result = env_->CopyFile(job.from, job.to, job.fail_if_exists, &reason);
    } catch (const std::exception& e) {
      reason = e.what();
    }
    if (result == CopyResult::kFailed) {
      failures_->Add(job.from + " -> " + job.to + ": " + reason);
    }
  }

  Env* env_;
  const CopyProgress& progress_;
  Failures* failures_;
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
      : env_(env), files_(env, progress, &failures_) {}

  // Copies `source` into `dest`; see CopyDir. Below the top level the
  // caller has made `dest`, a real directory, not a link. False when
  // `source` cannot be listed or the top `dest` cannot be made.
  bool Copy(const std::string& source, const std::string& dest,
            bool fail_if_exists, bool top, bool dest_existed = false) {
    // Whether the source may be entered at all, with the system's own
    // reason when not (an error that ends every level). The current
    // directory is never changed: it is the whole process's, and the
    // workers copy meanwhile, relative paths too.
    env_->CheckEnterable(source);

    std::vector<DirEntry> entries;
    std::string reason;
    if (!env_->ListDir(source, &entries, &reason)) {
      failures_.Add(source + ": " + reason);
      return false;
    }
    if (top && !MakeTop(dest, &dest_existed)) return false;
    dirs_.emplace_back(source, dest);
    if (dest_existed) RemoveLeftovers(dest);

    for (const DirEntry& entry : entries) {
      files_.Tick();
      std::string from = JoinPath(source, entry.name);
      std::string to = JoinPath(dest, entry.name);
      if (entry.kind != FileKind::kDirectory) {
        files_.Add(std::move(from), std::move(to), fail_if_exists);
      } else if (bool existed = false; MakeSubdir(to, &existed)) {
        Copy(WithTrailingSeparator(from), WithTrailingSeparator(to),
             /*fail_if_exists=*/false, /*top=*/false, existed);
      }
    }
    return true;
  }

  // Waits for the file copies, then gives each directory of the copy its
  // source's owner and mode: only now, so that a read-only source directory
  // does not keep its entries out, and so that a server running as its own
  // user can work in a copied database. Directories that existed already
  // get them too, so a copy cut short is completed exactly by the next.
  void Finish() {
    files_.Finish();
    for (const auto& [source, dest] : dirs_) {
      if (!env_->CopyDirAttributes(source, dest)) {
        failures_.Add(Compose(kReasonModeNotSet, {dest}));
      }
    }
  }

  const Failures& failures() const { return failures_; }
  void Fail(std::string what) { failures_.Add(std::move(what)); }

 private:
  // A directory of the copy that was there before it (a copy cut short,
  // done again): the temporary files a process killed while copying into
  // it left are removed (those of a process still running stay).
  void RemoveLeftovers(const std::string& dest) {
    std::vector<DirEntry> entries;
    if (!env_->ListDir(dest, &entries)) return;  // the copy says why, if it matters
    for (const DirEntry& entry : entries) {
      if (entry.kind == FileKind::kFile && TempNameProcess(entry.name) != 0) {
        env_->RemoveLeftoverTemp(JoinPath(dest, entry.name));
      }
    }
  }

  // Makes the destination's top directory (a link to a directory will do);
  // *existed tells whether it was there.
  bool MakeTop(const std::string& dest, bool* existed) {
    std::string reason;
    *existed = env_->DirExists(dest);
    if (*existed || env_->CreateDirs(dest, &reason)) return true;
    failures_.Add(dest + ": " + reason);
    return false;
  }

  // A subdirectory of the destination: made when missing; one that is in
  // place must be a directory itself, so that nothing is written through a
  // link to somewhere else. *existed tells whether it was there.
  bool MakeSubdir(const std::string& to, bool* existed) {
    std::string reason;
    switch (env_->KindOf(to, &reason)) {
      case FileKind::kDirectory:
        *existed = true;
        return true;
      case FileKind::kMissing:
        if (env_->CreateDirs(to, &reason)) return true;
        break;
      case FileKind::kUnreadable:
        break;  // the system's reason
      case FileKind::kSymlink:
        reason = Compose(kReasonLinkInWay);
        break;
      default:
        reason = Compose(kReasonFileInWay);
    }
    failures_.Add(to + ": " + reason);
    return false;
  }

  Env* env_;
  Failures failures_;
  FileCopier files_;
  std::vector<std::pair<std::string, std::string>> dirs_;
};

}  // namespace

namespace {

// CopyDir on the caller's thread: `progress` is called between the walk's
// steps and while it waits for the file copies.
bool CopyDirHere(const std::string& source, const std::string& dest,
                 bool fail_if_exists, Env* env, const CopyProgress& progress,
                 std::string* failure) {
  TreeCopy copy(env, progress);
  // A source that cannot be entered raises before anything is compared.
  env->CheckEnterable(source);
  if (IsSameOrInside(dest, source, env)) {
    copy.Fail(Compose(kReasonInsideSource, {dest, source}));
  } else {
    copy.Copy(source, dest, fail_if_exists, /*top=*/true);
  }
  copy.Finish();
  if (copy.failures().empty()) return true;
  if (failure != nullptr) *failure = copy.failures().Text();
  return false;
}

}  // namespace

bool CopyDir(const std::string& source, const std::string& dest,
             bool fail_if_exists, Env* env, const CopyProgress& progress,
             std::string* failure) {
  if (!progress) return CopyDirHere(source, dest, fail_if_exists, env, {}, failure);
  // The walk runs on a thread of its own and the caller only reports
  // progress: a call of the walk that blocks (a directory read from a cold
  // disk, a directory made while the journal is busy) never holds it up.
  // Where no thread can be started, the caller walks the tree itself.
  std::string reason;
  std::future<bool> copied;
  try {
    copied = std::async(std::launch::async, [&] {
      return CopyDirHere(source, dest, fail_if_exists, env, {}, &reason);
    });
  } catch (const std::system_error&) {
    return CopyDirHere(source, dest, fail_if_exists, env, progress, failure);
  }
  // Should `progress` throw, the future waits for the copy as it goes.
  const std::chrono::milliseconds interval{kProgressIntervalMs};
  while (copied.wait_for(interval) != std::future_status::ready) progress();
  if (copied.get()) return true;  // rethrows what the walk threw
  if (failure != nullptr) *failure = reason;
  return false;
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
