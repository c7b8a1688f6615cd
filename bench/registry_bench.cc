// Registers N web sites one after the other through CreateWebSite and
// Dornis's provider, in a metabase of its own, and prints the time per site
// around chosen counts of sites and the process's peak memory.
//
//   registry_bench METABASE N [AT...]
//
// For each AT (sites already registered) it prints the mean time of the
// 100 registrations that follow that count.
#include <sys/resource.h>
#include <time.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>

#include "platform/automation.h"
#include "provisioning/web_site.h"
#include "webserver/iis_provider.h"

// The process's CPU time in ms: on a shared machine a steadier measure than
// the wall clock.
double CpuMs() {
  struct timespec ts;
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fputs("usage: registry_bench METABASE N [AT...]\n", stderr);
    return 64;
  }
  using Clock = std::chrono::steady_clock;
  dornis::ClassRegistry iis;
  dornis::RegisterIisProvider(&iis, argv[1]);
  const long n = std::atol(argv[2]);
  std::set<long> at;
  for (int i = 3; i < argc; ++i) at.insert(std::atol(argv[i]));
  const dornis::CodePage code_page(dornis::CodePage::kGbk);
  constexpr long kWindow = 100;
  Clock::time_point window_start;
  double window_cpu = 0;
  long window_from = -1;
  const Clock::time_point start = Clock::now();
  for (long i = 0; i < n; ++i) {
    if (at.count(i)) {
      window_start = Clock::now();
      window_cpu = CpuMs();
      window_from = i;
    }
    std::string domain = "d" + std::to_string(i) + ".registry.test";
    std::string reason;
    if (!dornis::CreateWebSite(domain, "/srv/www/" + domain + "/", &iis, code_page,
                               &reason)) {
      std::fprintf(stderr, "%s: %s\n", domain.c_str(), reason.c_str());
      return 1;
    }
    if (window_from >= 0 && i + 1 == window_from + kWindow) {
      double ms = std::chrono::duration<double, std::milli>(Clock::now() - window_start)
                      .count();
      std::printf("at %ld sites: %.3f ms per site (CPU %.3f ms)\n", window_from, ms / kWindow,
                  (CpuMs() - window_cpu) / kWindow);
      std::fflush(stdout);
      window_from = -1;
    }
  }
  double total = std::chrono::duration<double>(Clock::now() - start).count();
  struct rusage usage;
  ::getrusage(RUSAGE_SELF, &usage);
  std::printf("%ld sites in %.2f s (CPU %.2f s); peak memory %.1f MB\n", n, total,
              CpuMs() / 1e3, usage.ru_maxrss / 1024.0);
  return 0;
}
