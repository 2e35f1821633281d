// Small helpers shared by the test programs.
#pragma once

#include <string>
#include <vector>

namespace ugbm {
namespace test {

// Records argv[0] of the running test program (done by the shared main).
void SetProgramPath(const char* path);

// The path of a helper program built beside the running test program, by its base name
// ("guard_child"); the executable suffix of the platform is added.
std::string HelperProgram(const char* name);

// A folder of its own under the system's temporary folder, created by the constructor and
// removed with everything in it by the destructor.
class CTempFolder {
public:
  CTempFolder();
  ~CTempFolder();
  CTempFolder(const CTempFolder&) = delete;
  CTempFolder& operator=(const CTempFolder&) = delete;

  // The folder's path, without a trailing separator.
  const std::string& Path() const { return m_strPath; }
  // The path of a name inside the folder.
  std::string operator/(const std::string& name) const { return m_strPath + "\\" + name; }

private:
  std::string m_strPath;
};

// Removes a file or a folder with everything in it; missing paths are no error. Read-only files
// are made writable first. Answers false when something could not be removed.
bool RemoveTree(const std::string& path);

// Signals between processes by a file: Signal creates it, WaitFor waits until it exists.
void Signal(const char* path);
void WaitFor(const char* path);

// The absolute form of a path (GetFullPathNameA); fails the test and answers "" on error.
std::string FullPath(const std::string& path);

// True when anything exists at the path.
bool Exists(const std::string& path);

// The names of a folder's entries that begin with prefix, sorted; none for a missing folder.
std::vector<std::string> FolderEntries(const std::string& folder, const std::string& prefix);

// Writes bytes to a new or truncated file, and reads a whole file. Both fail the test on error.
void WriteWholeFile(const std::string& path, const std::string& bytes);
std::string ReadWholeFile(const std::string& path);

}  // namespace test
}  // namespace ugbm
