// SPDX-License-Identifier: MIT
// The Windows side of the tests' tool runner (test_support.h).
#ifdef _WIN32
#include <windows.h>

#include "test_support.h"

namespace testing_support {

namespace {

// UTF-8 to the UTF-16 of the wide-character calls.
std::wstring widen(const std::string &s) {
  // MultiByteToWideChar fails on a length of zero, so an empty string is answered here.
  if (s.empty()) return std::wstring();
  // With no buffer the call only returns the count of UTF-16 units; the explicit length keeps a
  // terminator out of it.
  const int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), int(s.size()), nullptr, 0);
  std::wstring w(size_t(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), int(s.size()), &w[0], n);
  return w;
}

// One argument quoted so that the C runtime's command-line parser gives it
// back unchanged: backslashes count only in front of a double quote.
std::wstring quote_argument(const std::wstring &a) {
  if (!a.empty() && a.find_first_of(L" \t\n\v\"") == std::wstring::npos) return a;
  std::wstring q = L"\"";
  size_t slashes = 0;
  for (wchar_t ch : a) {
    if (ch == L'\\') {
      ++slashes;
      continue;
    }
    // The n backslashes held back become 2n+1 before a quote, the odd one escaping it, and stay n
    // before anything else: one backslash and a quote are sent as three and the quote.
    q.append(ch == L'"' ? slashes * 2 + 1 : slashes, L'\\');
    slashes = 0;
    q += ch;
  }
  // Trailing backslashes meet the closing quote, so they are doubled to keep it a delimiter.
  q.append(slashes * 2, L'\\');
  return q + L"\"";
}

}  // namespace

int run_process(const std::string &tool, const std::vector<std::string> &args,
                const std::string &in, const std::string &out, const std::string &err) {
  std::wstring cmd = quote_argument(widen(tool));
  for (const std::string &a : args) cmd += L" " + quote_argument(widen(a));
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  HANDLE in_h =
      CreateFileW(widen(in).c_str(), GENERIC_READ, share, &inherit, OPEN_EXISTING, 0, nullptr);
  HANDLE out_h =
      CreateFileW(widen(out).c_str(), GENERIC_WRITE, share, &inherit, CREATE_ALWAYS, 0, nullptr);
  HANDLE err_h =
      CreateFileW(widen(err).c_str(), GENERIC_WRITE, share, &inherit, CREATE_ALWAYS, 0, nullptr);
  STARTUPINFOW si = {};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = in_h;
  si.hStdOutput = out_h;
  si.hStdError = err_h;
  PROCESS_INFORMATION pi = {};
  int rc = -1;
  // A process that cannot be started (seen once under Wine on a loaded
  // machine) is tried again a few times before the run counts as failed.
  bool started = false;
  for (int attempt = 0; attempt < 4 && !started; ++attempt) {
    if (attempt) Sleep(200);
    started = CreateProcessW(nullptr, &cmd[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si,
                             &pi) != 0;
  }
  if (started) {
    WaitForSingleObject(pi.hProcess, INFINITE);
    DWORD code = 0;
    if (GetExitCodeProcess(pi.hProcess, &code)) rc = int(code);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
  }
  for (HANDLE h : {in_h, out_h, err_h})
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  return rc;
}

}  // namespace testing_support

#endif
