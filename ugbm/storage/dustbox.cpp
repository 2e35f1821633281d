#include "ugbm/storage/dustbox.h"

#include <string.h>

#include <map>
#include <set>

#include <boost/shared_ptr.hpp>

#include "platform/win32/win32.h"
#include "ugbm/exception.h"
#include "ugbm/storage/critical_section_lock.h"
#include "ugbm/storage/path.h"
#include "ugbm/storage/unique_name.h"

namespace ugbm {

int RemoveTree(const char* path, PFNCONTINUE callback, uintptr_t user, int keepTop) {
  CPath folder(path, '\\');
  if (GetFileAttributesA(folder.GetText()) == INVALID_FILE_ATTRIBUTES) return keepTop ? 2 : 0;
  WIN32_FIND_DATAA entry;
  HANDLE hFind = FindFirstFileA((folder / "*.*").GetText(), &entry);
  if (hFind == INVALID_HANDLE_VALUE) return 1;
  int result = 0;
  do {
    // Asked before every entry, "." and ".." included, so a stop takes effect within one step.
    if (callback != nullptr && callback(user, 0) == 0) {
      result = 3;
      break;
    }
    CPath child = folder / entry.cFileName;
    if (!(entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
      SetFileAttributesA(child.GetText(), FILE_ATTRIBUTE_NORMAL);
      if (!DeleteFileA(child.GetText())) {
        result = 1;
        break;
      }
    } else if (strcmp(entry.cFileName, ".") != 0 && strcmp(entry.cFileName, "..") != 0) {
      // A sub-folder that vanished meanwhile counts as done.
      result = RemoveTree(child.GetText(), callback, user, 0);
      if (result != 0) break;
    }
  } while (FindNextFileA(hFind, &entry));
  FindClose(hFind);
  if (result != 0 || keepTop) return result;
  SetFileAttributesA(folder.GetText(), FILE_ATTRIBUTE_NORMAL);
  return RemoveDirectoryA(folder.GetText()) ? 0 : 1;
}

int EmptyFolder(const char* path, PFNCONTINUE callback, uintptr_t user) {
  return RemoveTree(path, callback, user, 1);
}

class CDustbox::CImpl {
public:
  CImpl();
  ~CImpl();

  void Register(const char* folder);
  void Discard(const char* dustbox, const char* item);
  void Unregister(const char* folder);

private:
  // The worker's start routine: watches and empties every folder, then empties each again when
  // its watch reports a change, until WM_QUIT.
  static unsigned __stdcall ThreadProc(void* pImpl);
  // 0 when WM_QUIT waits in the calling thread's queue (it stays there), else 1.
  static int CanContinue(uintptr_t user, int reserved);

  // REQUIRES: m_cs held.
  void StopWorker();
  void StartWorker();

  CRITICAL_SECTION m_cs;
  HANDLE m_hevtReady = nullptr;  // set once the worker's message queue exists
  HANDLE m_hThread = nullptr;    // the worker; a finished one stays until the next restart
  DWORD m_dwThreadId = 0;
  // Changes only while no worker runs, so the worker reads it without the lock.
  std::set<CPath> m_setFolders;
};

CDustbox::CImpl::CImpl() {
  InitializeCriticalSection(&m_cs);
  m_hevtReady = CreateEventA(nullptr, TRUE, TRUE, nullptr);
  if (m_hevtReady == nullptr) {
    DeleteCriticalSection(&m_cs);
    Throw();
  }
}

CDustbox::CImpl::~CImpl() {
  StopWorker();
  CloseHandle(m_hevtReady);
  DeleteCriticalSection(&m_cs);
}

void CDustbox::CImpl::StopWorker() {
  if (m_hThread == nullptr) return;
  PostThreadMessageA(m_dwThreadId, WM_QUIT, 0, 0);
  WaitForSingleObject(m_hThread, INFINITE);
  CloseHandle(m_hThread);
  m_hThread = nullptr;
}

void CDustbox::CImpl::StartWorker() {
  ResetEvent(m_hevtReady);
  unsigned uThreadId = 0;
  uintptr_t hThread = _beginthreadex(nullptr, 0, &ThreadProc, this, 0, &uThreadId);
  Check(hThread != 0);
  m_hThread = reinterpret_cast<HANDLE>(hThread);
  m_dwThreadId = uThreadId;
  WaitForSingleObject(m_hevtReady, INFINITE);
}

void CDustbox::CImpl::Register(const char* folder) {
  CCriticalSectionLock lock(m_cs);
  DWORD dwAttributes = GetFileAttributesA(folder);
  if (dwAttributes == INVALID_FILE_ATTRIBUTES || !(dwAttributes & FILE_ATTRIBUTE_DIRECTORY)) return;
  CPath path(nullptr, '\\');
  if (path.Set(folder) != 0 || m_setFolders.count(path) != 0) return;
  StopWorker();
  m_setFolders.insert(path);
  StartWorker();
}

void CDustbox::CImpl::Unregister(const char* folder) {
  CCriticalSectionLock lock(m_cs);
  if (m_hThread == nullptr) return;
  CPath path(folder, '\\');
  if (m_setFolders.count(path) == 0) return;
  StopWorker();
  m_setFolders.erase(path);
  if (!m_setFolders.empty()) StartWorker();
}

void CDustbox::CImpl::Discard(const char* dustbox, const char* item) {
  CCriticalSectionLock lock(m_cs);
  if (m_hThread == nullptr) return;
  CPath target;
  if (MakeUniquePath(&target, nullptr, dustbox) != 0) return;
  MoveFileA(item, target.GetText());
}

int CDustbox::CImpl::CanContinue(uintptr_t, int) {
  MSG msg;
  bool bQuit = PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE) && msg.hwnd == nullptr &&
               msg.message == WM_QUIT;
  return bQuit ? 0 : 1;
}

unsigned __stdcall CDustbox::CImpl::ThreadProc(void* pImpl) {
  CImpl* impl = static_cast<CImpl*>(pImpl);
  try {
    // Each watch closes its notification handle when the table goes, on every way out.
    std::map<boost::shared_ptr<void>, CPath> watches;
    MSG msg;
    PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE);  // makes the queue for the stop message
    SetEvent(impl->m_hevtReady);
    // Each folder is watched before it is emptied: an item moved in between the two would
    // otherwise stay until the next change of its folder.
    for (const CPath& folder : impl->m_setFolders) {
      HANDLE h = FindFirstChangeNotificationA(
          folder.GetText(), FALSE, FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_DIR_NAME);
      Check(h != INVALID_HANDLE_VALUE);
      watches.emplace(boost::shared_ptr<void>(h, &FindCloseChangeNotification), folder);
      if (EmptyFolder(folder.GetText(), &CanContinue, 0) != 0) return 0;
    }
    for (;;) {
      if (!CanContinue(0, 0)) return 0;
      for (const auto& watch : watches) {
        if (WaitForSingleObject(watch.first.get(), 100) != WAIT_OBJECT_0) continue;
        if (EmptyFolder(watch.second.GetText(), &CanContinue, 0) != 0) return 0;
        FindNextChangeNotification(watch.first.get());
      }
    }
  } catch (...) {
    return unsigned(-1);
  }
}

CDustbox& CDustbox::GetInstance() {
  static CDustbox s_instance;
  return s_instance;
}

CDustbox::CDustbox() : m_pImpl(new CImpl()) {}

CDustbox::~CDustbox() { delete m_pImpl; }

void CDustbox::Register(const char* folder) { m_pImpl->Register(folder); }

void CDustbox::Discard(const char* dustbox, const char* item) { m_pImpl->Discard(dustbox, item); }

void CDustbox::Unregister(const char* folder) { m_pImpl->Unregister(folder); }

}  // namespace ugbm
