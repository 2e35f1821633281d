#include "platform/win32/posix/mapping.h"

#include "platform/win32/posix/faults.h"
#include "platform/win32/posix/file_handle.h"
#include "platform/win32/posix/handle.h"
#include "platform/win32/posix/kernel_object.h"
#include "platform/win32/posix/power_loss.h"
#include "platform/win32/posix/share.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <mutex>

namespace posix {
namespace {

const DWORD kAllocationGranularity = 65536;

// A mapping object: what its views map (a descriptor and where the bytes begin in it), how many
// bytes, and whether views may write. Nothing of it changes after construction, so any thread may
// map views of it at any time.
// A descriptor of a mapped file, shared by the mapping object and its views (a view may outlive
// the object's handle, and flushes it writes through the descriptor); closed with the last owner.
typedef std::shared_ptr<const int> FileDescriptor_t;

FileDescriptor_t ShareDescriptor(int fd) {
  return FileDescriptor_t(new int(fd), [](const int* p) {
    close(*p);
    delete p;
  });
}

class CMappingHandle : public CHandleObject {
public:
  CMappingHandle(FileDescriptor_t file, std::shared_ptr<CKernelObject> section, uint64_t qwSize,
                 bool bWritable)
      : m_pFile(std::move(file)), m_pSection(std::move(section)), m_qwSize(qwSize),
        m_bWritable(bWritable) {}

  DWORD Wait(DWORD) override { return FailWith(ERROR_ACCESS_DENIED, WAIT_FAILED); }

  bool IsFile() const { return !m_pSection; }
  const FileDescriptor_t& File() const { return m_pFile; }
  int Descriptor() const { return IsFile() ? *m_pFile : m_pSection->Descriptor(); }
  uint64_t DataOffset() const { return IsFile() ? 0 : kSectionDataOffset; }
  uint64_t Size() const { return m_qwSize; }
  bool Writable() const { return m_bWritable; }
  // What a view keeps alive: a named section exists while any view of it does.
  const std::shared_ptr<CKernelObject>& Section() const { return m_pSection; }

private:
  FileDescriptor_t m_pFile;  // a mapping of a file: its own descriptor of the file; else null
  std::shared_ptr<CKernelObject> m_pSection;  // a mapping of the paging file: the section
  uint64_t m_qwSize;
  bool m_bWritable;
};

// One mapped view: its length, whether it maps a file (whose flushes and unmaps are fault
// points), and the section it keeps in existence.
struct SView {
  size_t m_cb;
  bool m_bFile;
  std::shared_ptr<CKernelObject> m_pSection;
  FileDescriptor_t m_pFile;  // the mapped file, for flushes; null for the paging file
  uint64_t m_qwOffset;       // where the view begins in the file
};

// The views of the process by their first byte. Built on first use and never destroyed, so that
// views unmapped by other static destructors at exit still find it.
struct CViewTable {
  std::mutex m_mutex;
  std::map<uintptr_t, SView> m_mapViews;

  // REQUIRES: m_mutex held. The view that holds the address, or end().
  std::map<uintptr_t, SView>::iterator Find(const void* address) {
    uintptr_t a = (uintptr_t)address;
    auto it = m_mapViews.upper_bound(a);
    if (it == m_mapViews.begin()) return m_mapViews.end();
    --it;
    return a < it->first + it->second.m_cb ? it : m_mapViews.end();
  }
};

CViewTable& Views() {
  static CViewTable* table = new CViewTable;
  return *table;
}

HANDLE MapFile(HANDLE hFile, DWORD flProtect, uint64_t qwSize, LPCSTR lpName) {
  CFileHandle* file = HandleAs<CFileHandle>(hFile);
  if (!file) return nullptr;
  // Mappings of files are never named by the system; a name would have to join the namespace.
  if (lpName) return FailWith(ERROR_NOT_SUPPORTED, (HANDLE) nullptr);
  bool writable = flProtect == PAGE_READWRITE;
  if (!file->CanRead() || (writable && !file->CanWrite()))
    return FailWith(ERROR_ACCESS_DENIED, (HANDLE) nullptr);
  struct stat st;
  if (fstat(file->Descriptor(), &st) != 0) return FailWithErrno((HANDLE) nullptr);
  uint64_t cbFile = (uint64_t)st.st_size;
  if (qwSize == 0) {
    if (cbFile == 0) return FailWith(ERROR_FILE_INVALID, (HANDLE) nullptr);
    qwSize = cbFile;
  } else if (qwSize > cbFile) {
    if (!writable) return FailWith(ERROR_NOT_ENOUGH_MEMORY, (HANDLE) nullptr);
    if (!FaultPoint()) return nullptr;
    CPowerLossGuard guard;
    if (PowerLossArmed()) PowerLossBeforeResize(file->Descriptor(), qwSize);
    if (ftruncate(file->Descriptor(), (off_t)qwSize) != 0) return FailWithErrno((HANDLE) nullptr);
  }
  int fd = WithDescriptor([&] { return dup(file->Descriptor()); });
  if (fd < 0) return FailWithErrno((HANDLE) nullptr);
  SetLastError(ERROR_SUCCESS);
  return RegisterHandle(new CMappingHandle(ShareDescriptor(fd), nullptr, qwSize, writable));
}

HANDLE MapPagingFile(DWORD flProtect, uint64_t qwSize, LPCSTR lpName) {
  if (qwSize == 0) return FailWith(ERROR_INVALID_PARAMETER, (HANDLE) nullptr);
  bool existed = false;
  std::shared_ptr<CKernelObject> section = CKernelObject::Open(
      lpName, kSection, qwSize,
      [](SObjectState* state, const void* size) {
        state->m_section.m_qwSize = *static_cast<const uint64_t*>(size);
      },
      &qwSize, &existed);
  if (!section) return nullptr;
  uint64_t size = section->State()->m_section.m_qwSize;
  HANDLE handle =
      RegisterHandle(new CMappingHandle(nullptr, std::move(section), size, flProtect == PAGE_READWRITE));
  SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return handle;
}

}  // namespace
}  // namespace posix

using namespace posix;

extern "C" {

HANDLE WINAPI CreateFileMappingA(HANDLE hFile, LPSECURITY_ATTRIBUTES, DWORD flProtect,
                                 DWORD dwMaximumSizeHigh, DWORD dwMaximumSizeLow, LPCSTR lpName) {
  if (flProtect != PAGE_READONLY && flProtect != PAGE_READWRITE)
    return FailWith(ERROR_INVALID_PARAMETER, (HANDLE) nullptr);
  uint64_t size = ((uint64_t)dwMaximumSizeHigh << 32) | dwMaximumSizeLow;
  if (hFile == INVALID_HANDLE_VALUE) return MapPagingFile(flProtect, size, lpName);
  return MapFile(hFile, flProtect, size, lpName);
}

LPVOID WINAPI MapViewOfFile(HANDLE hFileMappingObject, DWORD dwDesiredAccess,
                            DWORD dwFileOffsetHigh, DWORD dwFileOffsetLow,
                            SIZE_T dwNumberOfBytesToMap) {
  CMappingHandle* mapping = HandleAs<CMappingHandle>(hFileMappingObject);
  if (!mapping) return nullptr;
  bool write = (dwDesiredAccess & FILE_MAP_WRITE) != 0;
  if ((dwDesiredAccess & FILE_MAP_COPY) != 0 && !write)
    return FailWith(ERROR_NOT_SUPPORTED, (LPVOID) nullptr);  // copy-on-write views: not needed
  if ((dwDesiredAccess & (FILE_MAP_READ | FILE_MAP_WRITE)) == 0)
    return FailWith(ERROR_INVALID_PARAMETER, (LPVOID) nullptr);
  if (write && !mapping->Writable()) return FailWith(ERROR_ACCESS_DENIED, (LPVOID) nullptr);
  uint64_t offset = ((uint64_t)dwFileOffsetHigh << 32) | dwFileOffsetLow;
  if (offset % kAllocationGranularity != 0)
    return FailWith(ERROR_MAPPED_ALIGNMENT, (LPVOID) nullptr);
  if (offset >= mapping->Size()) return FailWith(ERROR_INVALID_PARAMETER, (LPVOID) nullptr);
  uint64_t count = dwNumberOfBytesToMap ? dwNumberOfBytesToMap : mapping->Size() - offset;
  if (count > mapping->Size() - offset) return FailWith(ERROR_ACCESS_DENIED, (LPVOID) nullptr);
  void* view = mmap(nullptr, (size_t)count, write ? PROT_READ | PROT_WRITE : PROT_READ, MAP_SHARED,
                    mapping->Descriptor(), (off_t)(mapping->DataOffset() + offset));
  if (view == MAP_FAILED) return FailWithErrno((LPVOID) nullptr);
  if (write && mapping->IsFile() && PowerLossArmed())
    PowerLossViewMapped(view, mapping->Descriptor(), offset, (size_t)count);
  CViewTable& views = Views();
  std::lock_guard<std::mutex> lock(views.m_mutex);
  views.m_mapViews[(uintptr_t)view] =
      SView{(size_t)count, mapping->IsFile(), mapping->Section(), mapping->File(), offset};
  SetLastError(ERROR_SUCCESS);
  return view;
}

BOOL WINAPI FlushViewOfFile(LPCVOID lpBaseAddress, SIZE_T dwNumberOfBytesToFlush) {
  CViewTable& views = Views();
  uintptr_t begin = 0, end = 0;
  FileDescriptor_t file;
  uint64_t fileOffset = 0;
  {
    std::lock_guard<std::mutex> lock(views.m_mutex);
    auto it = views.Find(lpBaseAddress);
    if (it == views.m_mapViews.end()) return FailWith(ERROR_INVALID_PARAMETER, FALSE);
    uintptr_t viewEnd = it->first + it->second.m_cb;
    begin = (uintptr_t)lpBaseAddress;
    end = dwNumberOfBytesToFlush ? begin + dwNumberOfBytesToFlush : viewEnd;
    if (end > viewEnd) return FailWith(ERROR_INVALID_PARAMETER, FALSE);
    if (!it->second.m_bFile) {
      SetLastError(ERROR_SUCCESS);
      return TRUE;  // memory only: nothing to write anywhere
    }
    file = it->second.m_pFile;
    fileOffset = it->second.m_qwOffset + (begin - it->first);
  }
  if (!FaultPoint()) return FALSE;
  // As the target platform's flush: writing the range's dirty pages to the file begins, without
  // the file's metadata and without emptying the device's cache. Only a flush of the file's
  // buffers (FlushFileBuffers) waits until they are durable.
  const off64_t offset = (off64_t)fileOffset, length = (off64_t)(end - begin);
  if (sync_file_range(*file, offset, length, SYNC_FILE_RANGE_WRITE) != 0)
    return FailWithErrno(FALSE);
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

BOOL WINAPI UnmapViewOfFile(LPCVOID lpBaseAddress) {
  CViewTable& views = Views();
  SView view;
  uintptr_t base = 0;
  {
    std::lock_guard<std::mutex> lock(views.m_mutex);
    auto it = views.Find(lpBaseAddress);
    if (it == views.m_mapViews.end()) return FailWith(ERROR_INVALID_ADDRESS, FALSE);
    if (it->second.m_bFile) CountPoint();
    if (it->second.m_bFile && PowerLossArmed()) PowerLossViewUnmapped((const void*)it->first);
    base = it->first;
    view = std::move(it->second);
    views.m_mapViews.erase(it);
    munmap((void*)base, view.m_cb);
  }
  SetLastError(ERROR_SUCCESS);
  return TRUE;  // view.m_pSection goes here, outside the table's lock
}

void WINAPI GetSystemInfo(LPSYSTEM_INFO lpSystemInfo) {
  *lpSystemInfo = SYSTEM_INFO();
  lpSystemInfo->wProcessorArchitecture = sizeof(void*) == 8 ? 9 : 0;  // x64 or x86
  lpSystemInfo->dwPageSize = (DWORD)sysconf(_SC_PAGESIZE);
  lpSystemInfo->lpMinimumApplicationAddress = (LPVOID)(uintptr_t)kAllocationGranularity;
  lpSystemInfo->lpMaximumApplicationAddress = (LPVOID)(~(uintptr_t)0 >> 1);
  long processors = sysconf(_SC_NPROCESSORS_ONLN);
  lpSystemInfo->dwNumberOfProcessors = processors > 0 ? (DWORD)processors : 1;
  lpSystemInfo->dwActiveProcessorMask =
      processors >= (long)(8 * sizeof(DWORD_PTR)) ? ~(DWORD_PTR)0
                                                  : (((DWORD_PTR)1 << processors) - 1);
  lpSystemInfo->dwAllocationGranularity = kAllocationGranularity;
}

}  // extern "C"
