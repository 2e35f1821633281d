// The console of the POSIX layer. The system's messages are bytes of code page 932, printed with
// the C runtime. A Windows console shows them as the characters they are; so does this layer: at
// start-up, when standard output or standard error is a terminal whose locale charset is not code
// page 932, that stream is replaced by one that converts what is written to the terminal's
// charset. Written to a file or a pipe, the bytes stay exactly as they are.
//
// A double-byte character split between two writes is held back until its trail byte arrives;
// bytes that have no character in the terminal's charset are shown as '?'. A terminal in the
// plain C locale is taken to be UTF-8, as terminals are nowadays, since ASCII could show none of
// the messages.
#include <errno.h>
#include <iconv.h>
#include <langinfo.h>
#include <locale.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>
#include <unistd.h>

#include <string>

namespace posix {
namespace {

bool IsLeadByte(unsigned char c) { return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC); }

// The cookie of a converting stream: converts whole characters and writes them to its descriptor.
// The C library calls it under the stream's own lock, so one thread at a time.
class CConvertingStream {
public:
  CConvertingStream(int fd, iconv_t cd) : m_fd(fd), m_cd(cd) {}
  CConvertingStream(const CConvertingStream&) = delete;
  CConvertingStream& operator=(const CConvertingStream&) = delete;

  ssize_t Write(const char* bytes, size_t cb) {
    m_strPending.append(bytes, cb);
    size_t whole = 0;  // the pending bytes that form whole characters
    while (whole < m_strPending.size()) {
      size_t step = IsLeadByte((unsigned char)m_strPending[whole]) ? 2 : 1;
      if (whole + step > m_strPending.size()) break;
      whole += step;
    }
    bool ok = Convert(m_strPending.data(), whole);
    m_strPending.erase(0, whole);
    if (!ok) {
      errno = EIO;
      return -1;
    }
    return (ssize_t)cb;
  }

  int Close() {
    bool ok = m_strPending.empty() || Convert("?", 1);
    iconv_close(m_cd);
    delete this;
    return ok ? 0 : -1;
  }

private:
  // Converts cb bytes of whole characters and writes them to the descriptor.
  bool Convert(const char* bytes, size_t cb) {
    std::string out;
    char buffer[1024];
    char* in = const_cast<char*>(bytes);
    size_t left = cb;
    while (left > 0) {
      char* to = buffer;
      size_t room = sizeof buffer;
      size_t r = iconv(m_cd, &in, &left, &to, &room);
      out.append(buffer, (size_t)(to - buffer));
      if (r == (size_t)-1 && errno == EILSEQ) {
        // No such character: show one mark for it and step over it whole.
        size_t step = IsLeadByte((unsigned char)*in) && left >= 2 ? 2 : 1;
        in += step;
        left -= step;
        out.push_back('?');
      } else if (r == (size_t)-1 && errno != E2BIG) {
        break;
      }
    }
    for (size_t done = 0; done < out.size();) {
      ssize_t n = write(m_fd, out.data() + done, out.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      done += (size_t)n;
    }
    return true;
  }

  int m_fd;
  iconv_t m_cd;
  std::string m_strPending;  // a lead byte whose trail byte has not been written yet
};

// The charset the terminal shows, from the locale of the environment (LC_ALL, LC_CTYPE, LANG),
// without changing the program's own locale.
std::string TerminalCharset() {
  std::string charset = "UTF-8";
  locale_t locale = newlocale(LC_CTYPE_MASK, "", (locale_t)0);
  if (locale != (locale_t)0) {
    const char* codeset = nl_langinfo_l(CODESET, locale);
    if (codeset && *codeset && strcasecmp(codeset, "ANSI_X3.4-1968") != 0) charset = codeset;
    freelocale(locale);
  }
  return charset;
}

bool IsCodePage932(const std::string& charset) {
  const char* const kNames[] = {"CP932", "WINDOWS-31J", "SHIFT_JIS", "SJIS", "SHIFT-JIS", "MS932"};
  for (const char* name : kNames)
    if (strcasecmp(charset.c_str(), name) == 0) return true;
  return false;
}

// Answers a stream that writes to fd converted, or null when fd needs no conversion.
FILE* ConvertingStreamFor(int fd, const std::string& charset) {
  iconv_t cd = iconv_open(charset.c_str(), "CP932");
  if (cd == (iconv_t)-1) return nullptr;
  CConvertingStream* stream = new CConvertingStream(fd, cd);
  cookie_io_functions_t functions = {};
  functions.write = [](void* cookie, const char* bytes, size_t cb) {
    return static_cast<CConvertingStream*>(cookie)->Write(bytes, cb);
  };
  functions.close = [](void* cookie) { return static_cast<CConvertingStream*>(cookie)->Close(); };
  FILE* file = fopencookie(stream, "w", functions);
  if (!file) {
    iconv_close(cd);
    delete stream;
  }
  return file;
}

__attribute__((constructor(101))) void ShowConsoleTextConverted() {
  bool out = isatty(1) == 1, err = isatty(2) == 1;
  if (!out && !err) return;
  std::string charset = TerminalCharset();
  if (IsCodePage932(charset)) return;
  if (out) {
    if (FILE* file = ConvertingStreamFor(1, charset)) {
      setvbuf(file, nullptr, _IOLBF, BUFSIZ);
      stdout = file;
    }
  }
  if (err) {
    if (FILE* file = ConvertingStreamFor(2, charset)) {
      setvbuf(file, nullptr, _IONBF, 0);
      stderr = file;
    }
  }
}

}  // namespace
}  // namespace posix
