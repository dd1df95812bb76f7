// Spooler functions over our printer store: one file per queue,
// <root's data>/printers/<queue>.printer, lines of Key=Value (UTF-8). The
// store belongs to root (the install script writes it); a file that others
// may change is refused, as the printer's data decides which library the
// driver loads.
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

#include "platform/ddi/SpoolHost.h"
#include "platform/ddi/Utf16Text.h"

namespace ddi {

// Decodes UTF-8 into UTF-16 one lead byte at a time without checking the continuation bytes. A
// lead byte with too few bytes left after it, or a stray continuation byte, becomes U+FFFD and
// moves on by one byte. For example, C3 A9 gives (0x03 << 6) | 0x29 = 0xE9.
std::u16string FromUtf8(const std::string &s) {
  std::u16string out;
  for (size_t i = 0; i < s.size();) {
    const unsigned char c = s[i];
    uint32_t cp = 0xFFFD;
    size_t n = 1;
    if (c < 0x80) {
      cp = c;
    } else if ((c >> 5) == 6 && i + 1 < s.size()) {
      // The bounds test above only makes sure that enough bytes follow; their top bits are masked
      // off and never checked.
      cp = (c & 0x1F) << 6 | (s[i + 1] & 0x3F), n = 2;
    } else if ((c >> 4) == 14 && i + 2 < s.size()) {
      cp = (c & 0x0F) << 12 | (s[i + 1] & 0x3F) << 6 | (s[i + 2] & 0x3F), n = 3;
    } else if ((c >> 3) == 30 && i + 3 < s.size()) {
      cp = (c & 0x07) << 18 | (s[i + 1] & 0x3F) << 12 | (s[i + 2] & 0x3F) << 6 | (s[i + 3] & 0x3F),
      n = 4;
    }
    i += n;
    // Code points beyond the BMP become a surrogate pair. For example, F0 9F 98 80 gives 0x1F600,
    // which minus 0x10000 is 0xF600: the high unit is 0xD800 + 0x3D = 0xD83D and the low unit is
    // 0xDC00 + 0x200 = 0xDE00.
    if (cp >= 0x10000 && cp <= 0x10FFFF) {
      cp -= 0x10000;
      out += char16_t(0xD800 + (cp >> 10));
      out += char16_t(0xDC00 + (cp & 0x3FF));
    } else {
      // A four-byte lead of F5 to F7 can decode past 0x10FFFF, up to 0x1FFFFF, and such values
      // become U+FFFD here.
      out += char16_t(cp > 0x10FFFF ? 0xFFFD : cp);
    }
  }
  return out;
}

std::string ToUtf8(const std::u16string &s) {
  return Utf16ToUtf8(s.data(), s.size());
}

// Copies a null-terminated wide string, stopping at its terminator or after max units, whichever
// comes first. A null pointer gives an empty string.
static std::u16string Str(LPCWSTR p, size_t max = 4096) {
  std::u16string s;
  if (!p) return s;
  for (size_t i = 0; i < max && p[i]; ++i) s += p[i];
  return s;
}

static std::string Lower(std::string s) {
  // The cast keeps UTF-8 bytes above 0x7F from reaching tolower as negative values. Only single
  // bytes are mapped, so the text is never lower-cased as characters.
  for (char &c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Asks dladdr which loaded file holds this function, then returns that file's folder. It returns
// "." when the lookup fails or the path has no slash.
std::string LibraryFolder() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void *>(&LibraryFolder), &info) && info.dli_fname) {
    std::string p = info.dli_fname;
    const size_t slash = p.rfind('/');
    if (slash != std::string::npos) return p.substr(0, slash);
  }
  return ".";
}

std::string PrinterStoreFolder() {
  const char *root = std::getenv("MEROWIN_ROOT");
  // A non-empty MEROWIN_ROOT moves the whole store below it; otherwise the fixed system folder is
  // used.
  if (root && *root) return std::string(root) + "/rootdata/printers";
  return "/var/lib/merowin-root/printers";
}

namespace {

// Guards the debug sink, which is both replaced and called under this lock.
std::mutex g_debugLock;
std::function<void(const std::u16string &)> &DebugSink() {
  static std::function<void(const std::u16string &)> sink;
  return sink;
}

// One open queue, and the printer HANDLE is a pointer to it. values holds the store file and is
// read-only after opening; written collects what WritePrinter keeps for this handle.
struct Printer {
  std::u16string name;
  std::map<std::string, std::string> values;  // keys in lower case
  std::string written;
  std::string Value(const std::string &key, const std::string &def = {}) const {
    auto it = values.find(Lower(key));
    return it == values.end() ? def : it->second;
  }
  bool Has(const std::string &key) const { return values.count(Lower(key)) != 0; }
};

// A queue name is one file name: no folders, no dot files.
bool ValidQueueName(const std::string &n) {
  // For example, "Fax" passes, while ".hidden", "a/b" and a 201-byte name are refused, so the name
  // can never leave the store folder.
  if (n.empty() || n.size() > 200 || n[0] == '.') return false;
  return n.find('/') == std::string::npos && n.find('\0') == std::string::npos;
}

bool ReadStore(const std::string &path, Printer &p) {
  struct stat st {};
  // stat follows the path as given, and anything that is not a regular file is treated as a
  // missing queue.
  if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  // The file must belong to root or to this process's effective user, and must not be writable by
  // its group or by others. Only this refusal sets ERROR_ACCESS_DENIED; other failures keep the
  // error code the caller set.
  if ((st.st_uid != 0 && st.st_uid != geteuid()) || (st.st_mode & (S_IWGRP | S_IWOTH))) {
    SetLastError(ERROR_ACCESS_DENIED);
    return false;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::string line;
  while (std::getline(in, line)) {
    // Drops a CR left by CRLF line endings so that it never ends up in a value.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const size_t eq = line.find('=');
    if (line.empty() || line[0] == '#' || eq == std::string::npos) continue;
    // The key is lower-cased, and the value is everything after the first '=' with no trimming. A
    // later line with the same key replaces an earlier one; for example, "Color=1" stores
    // values["color"] = "1".
    p.values[Lower(line.substr(0, eq))] = line.substr(eq + 1);
  }
  return true;
}

Printer *PrinterOf(HANDLE h) {
  // Only handles that IsLive reports as registered kPrinter objects are cast back. Anything else
  // gives nullptr, which every caller turns into an error.
  return IsLive(h, kPrinter) ? static_cast<Printer *>(h) : nullptr;
}

struct PaperSize {
  SHORT code, width, length;
};
// Paper sizes in DEVMODE's tenths of a millimetre, so A4 is 2100 × 2970. Merge uses this table to
// fill in the size when only a paper code is given.
constexpr PaperSize kPapers[] = {{SHORT(DMPAPER_LETTER), 2159, 2794},
                                 {SHORT(DMPAPER_LEGAL), 2159, 3556},
                                 {SHORT(DMPAPER_A3), 2970, 4200},
                                 {SHORT(DMPAPER_A4), 2100, 2970},
                                 {SHORT(DMPAPER_A5), 1480, 2100}};

DEVMODEW DefaultDevMode(const Printer &p) {
  DEVMODEW dm{};
  // At most 31 units are copied, so the zero from the value-initialised 32-unit dmDeviceName
  // always ends the name.
  const std::u16string name = p.name.substr(0, 31);
  std::copy(name.begin(), name.end(), dm.dmDeviceName);
  dm.dmSpecVersion = WORD(DM_SPECVERSION);
  dm.dmSize = sizeof(DEVMODEW);
  dm.dmFields = DM_ORIENTATION | DM_PAPERSIZE | DM_PAPERLENGTH | DM_PAPERWIDTH | DM_SCALE |
                DM_COPIES | DM_PRINTQUALITY | DM_COLOR | DM_YRESOLUTION;
  dm.dmOrientation = SHORT(DMORIENT_PORTRAIT);
  dm.dmPaperSize = SHORT(DMPAPER_A4);
  dm.dmPaperWidth = 2100;
  dm.dmPaperLength = 2970;
  dm.dmScale = 100;
  dm.dmCopies = 1;
  // The token file's fixed 196/720 scale assumes 720 dots per inch across;
  // fine mode doubles the lines only.
  dm.dmPrintQuality = 720;
  // Only "1" counts as on. Any other value, or a missing key, gives the default of 720 lines.
  dm.dmYResolution = p.Value("Fine", "0") == "1" ? 1440 : 720;
  // Only Color=1 selects monochrome; a missing key (default "2") or any other value gives colour.
  dm.dmColor = p.Value("Color", "2") == "1" ? SHORT(DMCOLOR_MONOCHROME) : SHORT(DMCOLOR_COLOR);
  return dm;
}

// Copies only the fields that in.dmFields flags, over the defaults; dm.dmFields keeps the
// defaults' flags.
void Merge(DEVMODEW &dm, const DEVMODEW &in) {
  const DWORD f = in.dmFields;
  if (f & DM_ORIENTATION) dm.dmOrientation = in.dmOrientation;
  if (f & DM_PAPERSIZE) {
    dm.dmPaperSize = in.dmPaperSize;
    // A known paper code also sets width and length from the table; an unknown code keeps the
    // previous size.
    for (const PaperSize &ps : kPapers) {
      if (ps.code == in.dmPaperSize) dm.dmPaperWidth = ps.width, dm.dmPaperLength = ps.length;
    }
  }
  // These come after the paper code, so an explicit length or width wins over the table's.
  if (f & DM_PAPERLENGTH) dm.dmPaperLength = in.dmPaperLength;
  if (f & DM_PAPERWIDTH) dm.dmPaperWidth = in.dmPaperWidth;
  if (f & DM_SCALE) dm.dmScale = in.dmScale;
  if (f & DM_COPIES) dm.dmCopies = in.dmCopies;
  if (f & DM_PRINTQUALITY) dm.dmPrintQuality = in.dmPrintQuality;
  if (f & DM_COLOR) dm.dmColor = in.dmColor;
  if (f & DM_YRESOLUTION) dm.dmYResolution = in.dmYResolution;
  if (f & DM_FORMNAME) std::copy(in.dmFormName, in.dmFormName + 32, dm.dmFormName);
}

}  // namespace

// Passing an empty function sends debug text back to stderr.
void SetDebugOutput(std::function<void(const std::u16string &)> sink) {
  std::lock_guard<std::mutex> g(g_debugLock);
  DebugSink() = std::move(sink);
}

std::string WrittenBytes(HANDLE printer) {
  Printer *p = PrinterOf(printer);
  // Returns a copy of the bytes collected so far, or an empty string for a handle that is not a
  // live printer.
  return p ? p->written : std::string();
}

}  // namespace ddi

using namespace ddi;

MEROWIN_DDI_API void OutputDebugStringW(LPCWSTR lpOutputString) {
  // The text is copied before the lock is taken, up to 65536 units.
  const std::u16string s = Str(lpOutputString, 1 << 16);
  std::lock_guard<std::mutex> g(g_debugLock);
  if (DebugSink()) {
    // The sink runs while the non-recursive lock is held, so it must not call OutputDebugStringW
    // or SetDebugOutput itself.
    DebugSink()(s);
  } else {
    const std::string u = ToUtf8(s) + "\n";
    std::fwrite(u.data(), 1, u.size(), stderr);
  }
}

// The handle this returns stays valid until ClosePrinter, and each open reads the store file
// afresh.
MEROWIN_DDI_API BOOL OpenPrinterW(LPCWSTR pPrinterName, HANDLE *phPrinter, void *) {
  if (!phPrinter) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *phPrinter = nullptr;
  const std::u16string name = Str(pPrinterName, 256);
  const std::string file = ToUtf8(name);
  if (!ValidQueueName(file)) {
    SetLastError(ERROR_INVALID_PRINTER_NAME);
    return FALSE;
  }
  auto p = std::make_unique<Printer>();
  p->name = name;
  // Set before reading the store, so that every failure except an access refusal reports an
  // invalid printer name.
  SetLastError(ERROR_INVALID_PRINTER_NAME);
  if (!ReadStore(PrinterStoreFolder() + "/" + file + ".printer", *p)) return FALSE;
  // The object is registered before ownership leaves the unique_ptr, so the handle passes
  // PrinterOf from the moment the caller gets it.
  Register(p.get(), kPrinter);
  *phPrinter = p.release();
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

MEROWIN_DDI_API BOOL ClosePrinter(HANDLE hPrinter) {
  Printer *p = PrinterOf(hPrinter);
  if (!p) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // Unregistering before the delete makes any later use of this handle fail in PrinterOf.
  Unregister(p);
  delete p;
  return TRUE;
}

// Returns an error code rather than a BOOL, and keys match without regard to ASCII case. A null
// pcbNeeded is reported as ERROR_INVALID_HANDLE.
MEROWIN_DDI_API DWORD GetPrinterDataW(HANDLE hPrinter, LPCWSTR pValueName, DWORD *pType,
                                      BYTE *pData, DWORD nSize, DWORD *pcbNeeded) {
  Printer *p = PrinterOf(hPrinter);
  if (!p || !pcbNeeded) return ERROR_INVALID_HANDLE;
  const std::string key = ToUtf8(Str(pValueName, 256));
  if (!p->Has(key)) return ERROR_FILE_NOT_FOUND;
  const std::string v = p->Value(key);
  std::string bytes;
  DWORD type = REG_SZ;
  if (Lower(key) == "debug") {
    type = REG_DWORD;
    char *end = nullptr;
    // Base 0 means "0x10" gives 16 and "010" gives 8. Text that is not a number gives 0, and the
    // result is cut to 32 bits.
    const unsigned long n = std::strtoul(v.c_str(), &end, 0);
    const DWORD d = DWORD(n);
    bytes.assign(reinterpret_cast<const char *>(&d), 4);
  } else {
    // Strings are returned as UTF-16 with their terminator, so "abc" needs 8 bytes.
    const std::u16string w = FromUtf8(v) + u'\0';
    bytes.assign(reinterpret_cast<const char *>(w.data()), w.size() * 2);
  }
  if (pType) *pType = type;
  *pcbNeeded = DWORD(bytes.size());
  if (!pData || nSize < bytes.size()) return ERROR_MORE_DATA;
  std::memcpy(pData, bytes.data(), bytes.size());
  return ERROR_SUCCESS;
}

MEROWIN_DDI_API LONG DocumentPropertiesW(HWND, HANDLE hPrinter, LPCWSTR, DEVMODEW *pDevModeOutput,
                                         const DEVMODEW *pDevModeInput, DWORD fMode) {
  Printer *p = PrinterOf(hPrinter);
  if (!p) {
    SetLastError(ERROR_INVALID_HANDLE);
    return -1;
  }
  // A mode of 0 only asks for the DEVMODE size.
  if (fMode == 0) return LONG(sizeof(DEVMODEW));
  // Each call starts again from the store's defaults; nothing merged here is kept on the handle.
  DEVMODEW dm = DefaultDevMode(*p);
  if ((fMode & DM_IN_BUFFER) && pDevModeInput) {
    // The input must reach at least up to dmFormName, so every field Merge reads before that one
    // lies inside what the caller declared.
    if (pDevModeInput->dmSize < offsetof(DEVMODEW, dmFormName)) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return -1;
    }
    Merge(dm, *pDevModeInput);
  }
  if (fMode & DM_OUT_BUFFER) {
    if (!pDevModeOutput) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return -1;
    }
    std::memcpy(pDevModeOutput, &dm, sizeof dm);
  }
  return LONG(IDOK);
}

MEROWIN_DDI_API BOOL GetPrinterDriverW(HANDLE hPrinter, LPCWSTR, DWORD Level, BYTE *pDriverInfo,
                                       DWORD cbBuf, DWORD *pcbNeeded) {
  Printer *p = PrinterOf(hPrinter);
  if (!p || !pcbNeeded) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (Level != 2) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // The driver and UI libraries are taken from the folder this library was loaded from.
  const std::string folder = LibraryFolder();
  std::string data = p->Value("DataFile", "Fxp.INI");
  // A bare name lies in the driver folder; the store is root's, so a full
  // path there is the administrator's choice.
  if (data.empty() || data[0] != '/') data = folder + "/" + data;
  const std::u16string strings[] = {u"Pagetrap", u"Linux x64", FromUtf8(folder + "/libpagetrap.so"),
                                    FromUtf8(data), FromUtf8(folder + "/libpagetrapui.so")};
  // The layout is the struct first, then five packed, terminated UTF-16 strings, with the struct's
  // pointers aimed into the same buffer. For example, "Pagetrap" takes (8 + 1) × 2 = 18 bytes.
  DWORD need = sizeof(DRIVER_INFO_2W);
  for (const auto &s : strings) need += DWORD((s.size() + 1) * 2);
  *pcbNeeded = need;
  if (!pDriverInfo || cbBuf < need) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  auto *info = reinterpret_cast<DRIVER_INFO_2W *>(pDriverInfo);
  info->cVersion = 0x500;
  auto *w = reinterpret_cast<WCHAR *>(pDriverInfo + sizeof(DRIVER_INFO_2W));
  LPWSTR *fields[] = {&info->pName, &info->pEnvironment, &info->pDriverPath, &info->pDataFile,
                      &info->pConfigFile};
  // The order of fields[] must match the order of strings[].
  for (size_t i = 0; i < 5; ++i) {
    *fields[i] = w;
    std::copy(strings[i].begin(), strings[i].end(), w);
    w += strings[i].size();
    *w++ = 0;
  }
  return TRUE;
}

MEROWIN_DDI_API BOOL WritePrinter(HANDLE hPrinter, const void *pBuf, DWORD cbBuf,
                                  DWORD *pcWritten) {
  Printer *p = PrinterOf(hPrinter);
  if (!p || (!pBuf && cbBuf)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // Bytes are kept only when the queue's Port is something other than "NUL:", which is also the
  // value used when Port is missing. Either way, every byte is reported as written.
  if (p->Value("Port", "NUL:") != "NUL:") p->written.append(static_cast<const char *>(pBuf), cbBuf);
  if (pcWritten) *pcWritten = cbBuf;
  return TRUE;
}

// Reads an INI file with sections and keys matched without regard to ASCII case, and the first
// match wins. An unreadable file leaves the default value.
MEROWIN_DDI_API DWORD GetPrivateProfileStringW(LPCWSTR lpAppName, LPCWSTR lpKeyName,
                                               LPCWSTR lpDefault, LPWSTR lpReturnedString,
                                               DWORD nSize, LPCWSTR lpFileName) {
  if (!lpReturnedString || nSize == 0) return 0;
  std::u16string value = Str(lpDefault);
  const std::string section = Lower(ToUtf8(Str(lpAppName))), key = Lower(ToUtf8(Str(lpKeyName)));
  std::ifstream in(ToUtf8(Str(lpFileName)), std::ios::binary);
  // current starts out empty, so lines before the first [section] match an empty or null section
  // name.
  std::string line, current;
  bool found = false;
  while (in && !found && std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    size_t b = line.find_first_not_of(" \t");
    if (b == std::string::npos || line[b] == ';') continue;
    if (line[b] == '[') {
      const size_t e = line.find(']', b);
      // A header with no closing ']' takes the rest of its line as the section name.
      current = Lower(line.substr(b + 1, e == std::string::npos ? std::string::npos : e - b - 1));
      continue;
    }
    const size_t eq = line.find('=', b);
    if (eq == std::string::npos || current != section) continue;
    std::string k = line.substr(b, eq - b);
    while (!k.empty() && (k.back() == ' ' || k.back() == '\t')) k.pop_back();
    if (Lower(k) != key) continue;
    // Only the blanks before the value go; what follows it stays part of it.
    std::string v = line.substr(eq + 1);
    v.erase(
        0, v.find_first_not_of(" \t") == std::string::npos ? v.size() : v.find_first_not_of(" \t"));
    value = FromUtf8(v);
    found = true;
  }
  // The copy is cut to fit nSize with its terminator. For example, nSize 5 and "abcdefg" give
  // "abcd", and the call returns 4.
  const size_t n = std::min<size_t>(value.size(), nSize - 1);
  std::copy(value.begin(), value.begin() + n, lpReturnedString);
  lpReturnedString[n] = 0;
  return DWORD(n);
}

// A small message table for the errors the driver and the spooler raise.
MEROWIN_DDI_API DWORD FormatMessageW(DWORD dwFlags, const void *, DWORD dwMessageId, DWORD,
                                     LPWSTR lpBuffer, DWORD nSize, void *) {
  // Only system messages are looked up; the source, language and arguments are ignored.
  static const std::map<DWORD, std::u16string> kTable = {
      {ERROR_SUCCESS, u"The operation completed successfully."},
      {ERROR_INVALID_FUNCTION, u"Incorrect function."},
      {ERROR_FILE_NOT_FOUND, u"The system cannot find the file specified."},
      {ERROR_ACCESS_DENIED, u"Access is denied."},
      {ERROR_INVALID_HANDLE, u"The handle is invalid."},
      {ERROR_NOT_ENOUGH_MEMORY,
       u"Not enough memory resources are available to process this command."},
      {ERROR_INVALID_DATA, u"The data is invalid."},
      {ERROR_OUTOFMEMORY, u"Not enough memory resources are available to complete this operation."},
      {ERROR_NOT_SUPPORTED, u"The request is not supported."},
      {ERROR_INVALID_PARAMETER, u"The parameter is incorrect."},
      {ERROR_BAD_DRIVER_LEVEL, u"The system does not support the command requested."},
      {ERROR_INSUFFICIENT_BUFFER, u"The data area passed to a system call is too small."},
      {ERROR_MORE_DATA, u"More data is available."},
      {ERROR_INVALID_PRINTER_NAME, u"The printer name is invalid."},
  };
  if (!(dwFlags & FORMAT_MESSAGE_FROM_SYSTEM) || !lpBuffer || nSize == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  auto it = kTable.find(dwMessageId);
  if (it == kTable.end()) {
    SetLastError(317);  // ERROR_MR_MID_NOT_FOUND
    return 0;
  }
  const std::u16string text = it->second + u"\r\n";
  // The text gets CRLF appended and needs one more unit for the terminator; the returned length
  // leaves the terminator out.
  if (text.size() + 1 > nSize) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  std::copy(text.begin(), text.end(), lpBuffer);
  lpBuffer[text.size()] = 0;
  return DWORD(text.size());
}

// --- the metafile handle that driver and plug-in exchange ----------------------

namespace {
// The object behind an HENHMETAFILE, holding its own copy of the metafile bytes.
struct MetaBits {
  std::vector<BYTE> bytes;
};
}  // namespace

MEROWIN_DDI_API HENHMETAFILE SetEnhMetaFileBits(UINT nSize, const BYTE *pb) {
  // The bytes must at least hold a header record with the signature.
  if (!pb || nSize < 88 || pb[0] != 1 || std::memcmp(pb + 40, " EMF", 4) != 0) {
    SetLastError(ERROR_INVALID_DATA);
    return nullptr;
  }
  auto *m = new (std::nothrow) MetaBits;
  if (!m) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  // The bytes are copied, so the caller may free pb as soon as this returns.
  m->bytes.assign(pb, pb + nSize);
  Register(m, kMeta);
  return reinterpret_cast<HENHMETAFILE>(m);
}

MEROWIN_DDI_API UINT GetEnhMetaFileBits(HENHMETAFILE hEMF, UINT nSize, BYTE *lpData) {
  if (!IsLive(hEMF, kMeta)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  const auto &b = reinterpret_cast<MetaBits *>(hEMF)->bytes;
  // A null lpData asks only for the size.
  if (!lpData) return UINT(b.size());
  if (nSize < b.size()) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  std::memcpy(lpData, b.data(), b.size());
  return UINT(b.size());
}

MEROWIN_DDI_API BOOL DeleteEnhMetaFile(HENHMETAFILE hemf) {
  if (!IsLive(hemf, kMeta)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // Unregistering before the delete makes any later use of this handle fail IsLive.
  Unregister(hemf);
  delete reinterpret_cast<MetaBits *>(hemf);
  return TRUE;
}
