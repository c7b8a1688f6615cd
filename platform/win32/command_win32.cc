// Running a command on Windows: CreateProcess, no shell. The process and
// everything it starts run in a job object, so that the time limit ends
// them all, and so does the end of this process.

#include <algorithm>
#include <condition_variable>
#include <mutex>

#include "platform/command.h"
#include "platform/win32/win32_util.h"
#include "platform/reason.h"

namespace dornis {

namespace {

using win32::ScopedHandle;

constexpr size_t kMaxOutput = 64 * 1024;

// One argument quoted so that the C runtime's parser (CommandLineToArgvW)
// gives it back unchanged.
void AppendQuoted(const std::wstring& arg, std::wstring* line) {
  if (!line->empty()) *line += L' ';
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    *line += arg;
    return;
  }
  *line += L'"';
  size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    if (c == L'"') {
      line->append(backslashes * 2 + 1, L'\\');
    } else {
      line->append(backslashes, L'\\');
    }
    backslashes = 0;
    *line += c;
  }
  line->append(backslashes * 2, L'\\');
  *line += L'"';
}

bool HasSeparator(const std::wstring& name) {
  return name.find_first_of(L"\\/:") != std::wstring::npos;
}

bool EndsWithNoCase(const std::wstring& s, const wchar_t* tail) {
  std::wstring t(tail);
  return s.size() >= t.size() &&
         ::CompareStringOrdinal(s.data() + s.size() - t.size(), static_cast<int>(t.size()),
                                t.data(), static_cast<int>(t.size()), TRUE) == CSTR_EQUAL;
}

// The program file of `name`: a name without a separator is looked for in
// the directories of PATH only (never the current directory first, as
// CreateProcess would), ".exe" added when it has no extension.
bool FindProgram(const std::wstring& name, std::wstring* program) {
  if (HasSeparator(name)) {
    *program = name;
    return true;
  }
  DWORD n = ::GetEnvironmentVariableW(L"PATH", nullptr, 0);
  std::wstring path(n, L'\0');
  if (n > 0) path.resize(::GetEnvironmentVariableW(L"PATH", path.data(), n));
  size_t pos = 0;
  while (pos <= path.size()) {
    size_t end = path.find(L';', pos);
    if (end == std::wstring::npos) end = path.size();
    std::wstring dir = path.substr(pos, end - pos);
    pos = end + 1;
    if (dir.empty()) continue;
    wchar_t found[MAX_PATH * 4];
    DWORD len = ::SearchPathW(dir.c_str(), name.c_str(), L".exe", MAX_PATH * 4, found,
                              nullptr);
    if (len > 0 && len < MAX_PATH * 4) {
      *program = found;
      return true;
    }
  }
  return false;
}

// Reads the pipe until every writer has closed it, keeping the first
// kMaxOutput bytes.
struct Reader {
  HANDLE pipe;
  std::string output;
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;

  static DWORD WINAPI Run(void* arg) {
    auto* r = static_cast<Reader*>(arg);
    char buf[4096];
    DWORD n = 0;
    while (::ReadFile(r->pipe, buf, sizeof buf, &n, nullptr) && n > 0) {
      if (r->output.size() < kMaxOutput) {
        r->output.append(buf, std::min<size_t>(n, kMaxOutput - r->output.size()));
      }
    }
    std::lock_guard<std::mutex> lock(r->mu);
    r->done = true;
    r->cv.notify_all();
    return 0;
  }

  // True when the reader finished before `deadline`.
  bool WaitUntil(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock<std::mutex> lock(mu);
    return cv.wait_until(lock, deadline, [this] { return done; });
  }
};

DWORD MillisecondsUntil(std::chrono::steady_clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  return left.count() <= 0 ? 0 : static_cast<DWORD>(left.count());
}

}  // namespace

CommandResult RunCommand(const std::vector<std::string>& args,
                         std::chrono::milliseconds timeout) {
  CommandResult result;
  if (args.empty()) {
    result.error = Compose(kReasonEmptyCommand);
    return result;
  }
  std::wstring line;
  std::vector<std::wstring> wide(args.size());
  for (size_t i = 0; i < args.size(); ++i) {
    if (!win32::ToWide(args[i], &wide[i]) || wide[i].find(L'\0') != std::wstring::npos) {
      result.error = args[0] + ": " + win32::SystemMessage(ERROR_INVALID_NAME);
      return result;
    }
    AppendQuoted(wide[i], &line);
  }
  std::wstring program;
  if (!FindProgram(wide[0], &program)) {
    result.error = args[0] + ": " + win32::SystemMessage(ERROR_FILE_NOT_FOUND);
    return result;
  }
  // A batch file would run through cmd.exe, which reads its arguments anew.
  if (EndsWithNoCase(program, L".bat") || EndsWithNoCase(program, L".cmd")) {
    result.error = Compose(kReasonBatchFile, {args[0]});
    return result;
  }

  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  HANDLE read_end = nullptr, write_end = nullptr;
  if (!::CreatePipe(&read_end, &write_end, &inherit, 0)) {
    result.error = win32::SystemMessage(::GetLastError());
    return result;
  }
  ScopedHandle out_read(read_end), out_write(write_end);
  ::SetHandleInformation(out_read.get(), HANDLE_FLAG_INHERIT, 0);
  ScopedHandle null_in(::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                     &inherit, OPEN_EXISTING, 0, nullptr));
  if (!null_in.valid()) {
    result.error = win32::SystemMessage(::GetLastError());
    return result;
  }

  // Only the two handles meant for it are inherited, not those other
  // threads hold open at this moment (another command's pipe, say).
  HANDLE inherited[2] = {null_in.get(), out_write.get()};
  SIZE_T size = 0;
  ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  std::string attr_buf(size, '\0');
  auto* attrs = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attr_buf.data());
  bool have_list = size > 0 && ::InitializeProcThreadAttributeList(attrs, 1, 0, &size) &&
                   ::UpdateProcThreadAttribute(attrs, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST,
                                               inherited, sizeof inherited, nullptr,
                                               nullptr);

  STARTUPINFOEXW si = {};
  si.StartupInfo.cb = sizeof si;
  si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  si.StartupInfo.hStdInput = null_in.get();
  si.StartupInfo.hStdOutput = out_write.get();
  si.StartupInfo.hStdError = out_write.get();
  DWORD flags = CREATE_SUSPENDED | CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT;
  if (have_list) {
    si.lpAttributeList = attrs;
    flags |= EXTENDED_STARTUPINFO_PRESENT;
  }

  ScopedHandle job(::CreateJobObjectW(nullptr, nullptr));
  if (job.valid()) {
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    ::SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits,
                              sizeof limits);
  }

  PROCESS_INFORMATION pi = {};
  BOOL created = ::CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, flags,
                                  nullptr, nullptr, &si.StartupInfo, &pi);
  DWORD create_error = ::GetLastError();
  if (have_list) ::DeleteProcThreadAttributeList(attrs);
  if (!created) {
    result.error = args[0] + ": " + win32::SystemMessage(create_error);
    return result;
  }
  ScopedHandle process(pi.hProcess), thread(pi.hThread);
  bool in_job = job.valid() && ::AssignProcessToJobObject(job.get(), process.get());
  ::ResumeThread(thread.get());
  result.started = true;
  // Only the child holds the writing end now: the reader sees the end of
  // the output once the child and what it started are gone.
  out_write.Close();
  null_in.Close();

  const auto deadline = std::chrono::steady_clock::now() + timeout;
  Reader reader;
  reader.pipe = out_read.get();
  ScopedHandle reader_thread(::CreateThread(nullptr, 0, &Reader::Run, &reader, 0, nullptr));
  if (!reader_thread.valid()) {
    // No thread: the output is not captured, the time limit still holds.
    out_read.Close();
    reader.done = true;
  }
  bool finished = reader.WaitUntil(deadline) &&
                  ::WaitForSingleObject(process.get(), MillisecondsUntil(deadline)) ==
                      WAIT_OBJECT_0;
  if (!finished) {
    result.timed_out = true;
    if (in_job) {
      ::TerminateJobObject(job.get(), 1);
    } else {
      ::TerminateProcess(process.get(), 1);
    }
    ::WaitForSingleObject(process.get(), INFINITE);
  }
  if (reader_thread.valid()) {
    // A process outside the job may still hold the pipe: stop waiting for it.
    if (::WaitForSingleObject(reader_thread.get(), 5000) != WAIT_OBJECT_0) {
      ::CancelSynchronousIo(reader_thread.get());
      ::WaitForSingleObject(reader_thread.get(), INFINITE);
    }
  }
  {
    std::lock_guard<std::mutex> lock(reader.mu);
    result.output = std::move(reader.output);
  }
  DWORD code = 0;
  if (::GetExitCodeProcess(process.get(), &code)) result.exit_code = static_cast<int>(code);
  return result;
}

}  // namespace dornis
