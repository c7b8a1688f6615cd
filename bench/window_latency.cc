// How long the window takes to handle an event during a run: the real Qt
// window (offscreen) runs Start over a template, without the database stage;
// another thread posts an event to it every 5 ms, stamped with the time it
// was posted (as a click would arrive), and the delay until the window
// handles it is recorded. Prints the run's time, the number of events and
// the largest, 99th-percentile and median delay.
//
//   window_latency [--cold] TEMPLATE_DIR WORK_DIR [DOMAINS]
//
// TEMPLATE_DIR holds the site program; WORK_DIR, empty, gets the sites, the
// settings and the metabase. --cold drops the disk cache (as root) once the
// window has been painted, just before the click on 开始.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include <QApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QCheckBox>

#include "app/Unit1.h"
#include "app/dialogs.h"
#include "webserver/iis_provider.h"

namespace {

using Clock = std::chrono::steady_clock;

// Answers nothing and keeps the closing message.
class QuietDialogs final : public dornis::IDialogs {
 public:
  void ShowMessage(QWidget*, const QString& text) override { last = text; }
  void ShowLongMessage(QWidget*, const QString& text) override { last = text; }
  bool Ask(QWidget*, const QString&) override { return false; }
  std::optional<QString> PickFolder(QWidget*, const QString&) override { return {}; }
  std::optional<QString> PickFile(QWidget*, const QString&) override { return {}; }
  QString last;
};

double Ms(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

}  // namespace

int main(int argc, char** argv) {
  const bool cold = argc > 1 && std::string(argv[1]) == "--cold";
  if (cold) {
    --argc;
    ++argv;
  }
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s [--cold] TEMPLATE_DIR WORK_DIR [DOMAINS]\n", argv[0]);
    return 2;
  }
  const std::string tpl = argv[1];
  const std::string work = argv[2];
  const int domains = argc > 3 ? std::atoi(argv[3]) : 3;
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  dornis::RegisterIisProvider(dornis::InProcessClasses(), work + "/metabase.txt");

  auto dialogs = std::make_shared<QuietDialogs>();
  dornis::TForm1 form(work + "/dornis.ini", dialogs);
  form.show();
  auto edit = [&](const char* name) {
    return form.findChild<QLineEdit*>(QString::fromLatin1(name));
  };
  edit("Edit1")->setText(QString::fromStdString(work + "/sites"));
  edit("Edit2")->setText(QString::fromStdString(tpl));
  edit("Edit11")->setText(QString::fromStdString(tpl + "/index.php"));
  form.findChild<QCheckBox*>(QStringLiteral("CheckBox1"))->setChecked(false);
  QString list;
  for (int i = 0; i < domains; ++i) list += QStringLiteral("d%1.example.com\n").arg(i);
  form.findChild<QPlainTextEdit*>(QStringLiteral("Memo1"))->setPlainText(list);

  // The window as the operator sees it before the click: painted, its fonts
  // loaded. Then, with --cold, the disk cache is dropped (root only).
  for (int i = 0; i < 20; ++i) {
    QCoreApplication::processEvents();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (cold) {
    ::sync();
    std::FILE* drop = std::fopen("/proc/sys/vm/drop_caches", "w");
    if (drop == nullptr || std::fputs("3\n", drop) < 0 || std::fclose(drop) != 0) {
      std::fprintf(stderr, "the disk cache could not be dropped (root only)\n");
      return 1;
    }
  }
  Clock::time_point start = Clock::now();
  std::mutex mu;
  std::vector<double> delays;
  // The five longest, with when they were posted (ms into the run).
  std::vector<std::pair<double, double>> longest;
  std::atomic<bool> stop{false};
  std::thread poster([&] {
    while (!stop) {
      const Clock::time_point posted = Clock::now();
      QMetaObject::invokeMethod(
          &app,
          [&, posted] {
            std::lock_guard<std::mutex> lock(mu);
            delays.push_back(Ms(Clock::now() - posted));
            longest.emplace_back(delays.back(), Ms(posted - start));
            std::sort(longest.rbegin(), longest.rend());
            if (longest.size() > 5) longest.pop_back();
          },
          Qt::QueuedConnection);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });

  {
    std::lock_guard<std::mutex> lock(mu);
    start = Clock::now();
  }
  form.findChild<QPushButton*>(QStringLiteral("Button5"))->click();
  const double run_ms = Ms(Clock::now() - start);
  stop = true;
  poster.join();
  QCoreApplication::processEvents();

  std::sort(delays.begin(), delays.end());
  auto at = [&](double q) {
    return delays.empty() ? 0.0 : delays[std::min(delays.size() - 1,
                                                  static_cast<size_t>(q * delays.size()))];
  };
  std::printf("run %.0f ms, %zu events: largest delay %.1f ms, 99%% %.1f ms, median %.1f ms\n",
              run_ms, delays.size(), delays.empty() ? 0.0 : delays.back(), at(0.99), at(0.5));
  for (const auto& [delay, when] : longest) {
    std::printf("  %.1f ms, posted at %.0f ms\n", delay, when);
  }
  std::printf("log:\n%s\n", form.findChild<QPlainTextEdit*>(QStringLiteral("Memo4"))
                                 ->toPlainText().toStdString().c_str());
  std::printf("closing message: %s\n", dialogs->last.left(200).toStdString().c_str());
  form.close();
  return 0;
}
